// The screen store: 24 lines of 81 bytes per store beside the program, and
// all of a store or none of it.
#include <gtest/gtest.h>

#include "display/panels.h"
#include "base/places.h"
#include "frame/main_loop.h"
#include "frame/main_screen.h"
#include "frame/volmeter.h"
#include "sim/sim_pc.h"
#include "textwin/console.h"
#include "textwin/popup.h"
#include "textwin/screen.h"

namespace vm {
namespace {

// Stores the simulated screen to a file and compares the bytes that land there with the cells on
// the screen. SetUp puts the program in C:\TOOLS, the folder where the tests expect the store,
// draws the main screen and then writes marker texts on rows 24 and 25. The markers show what a
// store redraws or leaves out. The simulated PC keeps its files and screen for the length of one
// test, so a second store meets what the first one left.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_program_state();
        set_platform(pc);
        PopupWindow init;
        popup(-7, init, "", "");
        pc.write_file("C:\\TOOLS\\VOLMETER.EXE", "program");
        draw_main_screen();
        write_string(1, 25, "status line");
        write_string(5, 24, "something else on row 24");
    }
    // 79 characters and the line end give the 81 bytes of a stored line; column 80 is not part of
    // it.
    std::string row_bytes(int y) {
        std::string line;
        for (int x = 1; x <= 79; ++x) line += static_cast<char>(pc.char_at(x, y));
        return line + "\r\n";
    }
    const std::string file = "C:\\TOOLS\\VOLMETER.dat";
    SimPC pc;
};

TEST_F(StoreTest, TheFileLiesInTheStateFolderBesideTheProgramUnlessNamed) {
    EXPECT_EQ(store_file_name(), "C:\\TOOLS\\VOLMETER.dat");
    // Asked once a run: every reader and writer takes the same.
    pc.env["VOLMETER_STATE"] = "D:\\ST";
    EXPECT_EQ(store_file_name(), "C:\\TOOLS\\VOLMETER.dat");
    reset_program_state();
    EXPECT_EQ(store_file_name(), "D:\\ST\\VOLMETER.dat");
    // The command line's name wins.
    reset_program_state();
    // VOLMETER_STATE still holds D:\ST here, so the result shows the named folder taking
    // precedence over the environment.
    name_state_folder("E:\\CMD");
    EXPECT_EQ(store_file_name(), "E:\\CMD\\VOLMETER.dat");
}

TEST_F(StoreTest, TwoStoresAppendTwoScreensOf24Lines) {
    pc.current = 3; // started from D:, the file still goes beside the program
    pc.add_drive_bytes(4, 1000000, 1000);
    ASSERT_EQ(store_with_samples(), 0);
    const std::string first = pc.read_file(file);
    ASSERT_EQ(first.size(), 24u * 81u);
    write_string(10, 10, "changed");
    ASSERT_EQ(store_with_samples(), 0);
    const std::string both = pc.read_file(file);
    ASSERT_EQ(both.size(), 48u * 81u);
    EXPECT_EQ(both.substr(0, first.size()), first);

    std::string second;
    // The expected lines are read after the store, so row 24 already shows the version line that
    // the store has drawn over the marker.
    for (int y = 1; y <= 24; ++y) second += row_bytes(y);
    EXPECT_EQ(both.substr(first.size()), second);
    for (std::size_t i = 0; i < 48; ++i) EXPECT_EQ(both.substr(i * 81 + 79, 2), "\r\n") << i;
    EXPECT_EQ(static_cast<unsigned char>(both[81 + 1]), 0xB0); // row 2, column 2: the ░ background
    EXPECT_EQ(both.find("status line"), std::string::npos);   // row 25 is never stored
    EXPECT_EQ(both.find("something else"), std::string::npos);
    EXPECT_EQ(both.substr(23 * 81 + 3, 18), "VOLMETER Version x"); // the version line, drawn afresh
    EXPECT_FALSE(pc.file_exists("D:\\VOLMETER.dat"));
}

TEST_F(StoreTest, AStoreThatCannotBeWrittenLeavesTheFileAsItWas) {
    const std::string earlier = "an earlier survey\r\n";
    struct Case {
        const char* what;
        long long budget;
        bool read_only;
    } cases[] = {
        {"read-only directory", -1, true},
        {"disk full at once", 0, false},
        {"disk full after a few lines", 200, false},
        {"disk full one byte short", 24 * 81 - 1, false},
    };
    // A budget of 200 bytes covers two whole lines (162) and 38 bytes of a third, and 24 * 81 - 1
    // = 1943 lacks just the last byte. In neither case may a piece of the new screen stay behind
    // the earlier text.
    for (const auto& c : cases) {
        pc.write_file(file, earlier);
        pc.write_budget = c.budget;
        pc.set_read_only_directory("C:\\TOOLS", c.read_only);
        EXPECT_NE(store_screen(), 0) << c.what;
        EXPECT_EQ(pc.read_file(file), earlier) << c.what;
        pc.set_read_only_directory("C:\\TOOLS", false);
    }
    pc.write_budget = -1;
    EXPECT_EQ(store_screen(), 0);
    EXPECT_EQ(pc.read_file(file).size(), earlier.size() + 24 * 81);
}

} // namespace
} // namespace vm
