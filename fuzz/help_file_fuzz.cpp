// The help file on arbitrary bytes: the index, every topic, every page.
// A page is at most 20 lines of at most 73 characters, each ended by '~'
// and with no '~' inside; page and row counts stay inside the page table.
// Then the viewer pages through the same file and must give the screen
// back exactly as it found it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "frame/startup.h"
#include "frame/volmeter.h"
#include "interact/help_file.h"
#include "interact/help_viewer.h"
#include "interact/keyboard.h"
#include "sim/sim_pc.h"
#include "textwin/console.h"
#include "textwin/popup.h"
#include "textwin/screen.h"

namespace {

vm::SimPC& machine() {
    static vm::SimPC pc;
    static bool ready = false;
    if (!ready) {
        pc.env["PATH"] = "C:\\TOOLS";
        pc.add_drive_bytes(3, 100'000'000, 50'000'000);
        ready = true;
    }
    return pc;
}

void check_page() {
    const vm::HelpFile& hf = vm::help_file;
    FUZZ_CHECK(hf.page_lines >= 0 && hf.page_lines <= vm::kHelpPageLines);
    int lines = 0;
    std::size_t width = 0;
    for (const char c : hf.page_text) {
        if (c == '~') {
            ++lines;
            width = 0;
        } else {
            FUZZ_CHECK(++width <= static_cast<std::size_t>(vm::kHelpLineWidth));
        }
    }
    FUZZ_CHECK(width == 0); // every line ends with its '~'
    FUZZ_CHECK(lines == hf.page_lines);
    FUZZ_CHECK(hf.page_text.size() <= static_cast<std::size_t>(vm::kHelpPageLines * (vm::kHelpLineWidth + 1)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vm::SimPC& pc = machine();
    pc.write_file("C:\\TOOLS\\VOLMETER.HLP", std::string(reinterpret_cast<const char*>(data), size));
    vm::reset_program_state();
    vm::set_platform(pc);
    vm::PopupWindow init;
    vm::startup_state.video_mode = static_cast<std::int16_t>(vm::popup(-7, init, "", ""));
    vm::startup_state.loading_hints.resize(14);
    vm::open_help_file();
    vm::HelpFile& hf = vm::help_file;
    if (hf.available == 0) return 0;
    FUZZ_CHECK(hf.last_topic >= 0 && hf.last_topic <= vm::kHelpMarkers - 2);

    for (int topic = 0; topic <= hf.last_topic; ++topic) {
        vm::load_help_topic(topic);
        FUZZ_CHECK(hf.loaded_topic == topic);
        FUZZ_CHECK(hf.heading.size() <= static_cast<std::size_t>(vm::kHelpHeadingWidth));
        FUZZ_CHECK(hf.heading.find('~') == std::string::npos);
        FUZZ_CHECK(hf.last_page >= 0 && hf.last_page < vm::kHelpPages);
        FUZZ_CHECK(hf.page_rows >= 1 && hf.page_rows <= vm::kHelpPageLines);
        for (int page = 0; page <= hf.last_page; ++page) {
            vm::read_help_page(page);
            check_page();
            FUZZ_CHECK(hf.page_lines <= hf.page_rows);
            const bool next = vm::has_next_help_page(topic, page);
            FUZZ_CHECK(!next || page < hf.last_page);
        }
        FUZZ_CHECK(!vm::has_next_help_page(topic, hf.last_page));
    }

    // The viewer over a known screen: every topic key, paging both ways.
    vm::console_set_attr(0x1E);
    vm::console_clear();
    for (int y = 1; y <= 24; ++y) {
        vm::console_goto(1, y);
        vm::console_print("row %02d .......................................................", y);
    }
    vm::draw_status_line("F1-Help ESC-Exit");
    const vm::VideoMemory before = pc.video;
    static const char kTopics[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (const char* t = kTopics; *t != '\0'; ++t) {
        pc.key(*t);
        pc.press(vm::scan::PgDn);
        pc.press(vm::scan::End);
        pc.press(vm::scan::PgUp);
        pc.press(vm::scan::F1);
    }
    pc.key(27);
    vm::set_help_topic(size % 7);
    vm::show_help();
    FUZZ_CHECK(pc.video == before);
    while (pc.keys_left() > 0) pc.read_key();
    return 0;
}
