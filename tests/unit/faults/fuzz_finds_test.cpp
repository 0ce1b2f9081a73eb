// Inputs the fuzz targets found that broke a guarantee, kept as cases.
#include <gtest/gtest.h>

#include <string>

#include "frame/startup.h"
#include "base/search.h"
#include "frame/volmeter.h"
#include "interact/help_file.h"
#include "interact/help_viewer.h"
#include "interact/keyboard.h"
#include "sim/sim_pc.h"
#include "tests/unit/screen_compare.h"
#include "textwin/console.h"
#include "textwin/popup.h"

namespace vm {
namespace {

class HelpFileFinds : public ::testing::Test {
protected:
    void SetUp() override {
        reset_program_state();
        set_platform(pc);
        pc.env["PATH"] = "C:\\TOOLS";
        pc.add_drive_bytes(3, 100'000'000, 50'000'000);
        PopupWindow init;
        startup_state.video_mode = static_cast<std::int16_t>(popup(-7, init, "", ""));
        status_line.loading_hints.resize(14);
    }
    void open(const std::string& bytes) {
        pc.write_file("C:\\TOOLS\\VOLMETER.HLP", bytes);
        open_help_file();
        ASSERT_EQ(help_file.available, 1);
    }
    // A screen for the viewer to give back.
    void fill_screen() {
        console_set_attr(0x1E);
        console_clear();
        for (int y = 1; y <= 24; ++y) {
            console_goto(1, y);
            console_print("row %02d .......................................................", y);
        }
        draw_status_line("F1-Help ESC-Exit");
    }
    SimPC pc;
};

// A NUL in a heading ended the frame's title early: the frame came out
// narrow, and the scroll mark drawn at its usual column stayed on the
// screen after the viewer closed.
TEST_F(HelpFileFinds, NulBytesShowAsBlanksAndTheViewerRestoresTheScreen) {
    open(std::string("\f00 Head\0ing\r\nbefore\0after\r\n\f   end\r\n", 36));
    load_help_topic(0);
    EXPECT_EQ(help_file.heading, "Head ing");
    read_help_page(0);
    EXPECT_EQ(help_file.page_text, "before after~");

    for (const std::string& file : {std::string("\f\f\f\f\r\n\f0\f\0\0\0", 12), std::string("\f00 Head\0ing\r\ntext\r\n\f   end\r\n", 29)}) {
        SCOPED_TRACE(::testing::PrintToString(file));
        reset_program_state();
        set_platform(pc);
        PopupWindow init;
        startup_state.video_mode = static_cast<std::int16_t>(popup(-7, init, "", ""));
        status_line.loading_hints.resize(14);
        open(file);
        fill_screen();
        const std::string before = pc.screen_text();
        const std::string attrs = pc.attr_text();
        pc.key(27);
        set_help_topic(0);
        show_help();
        EXPECT_EQ(pc.screen_text(), before);
        EXPECT_EQ(pc.attr_text(), attrs);
    }
}

} // namespace
} // namespace vm
