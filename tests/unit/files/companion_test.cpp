// The companion of key 2001 as a command with arguments: the word
// splitting, a program given with its directory, names that are refused,
// the change into the drive before anything runs, and fresh figures after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/launch.h"
#include "frame/volmeter.h"
#include "sim/sim_pc.h"
#include "tests/unit/screen/drive_fixture.h"
#include "tests/unit/screen/run_capture.h"
#include "tests/unit/screen_compare.h"

namespace vm {
namespace {

using Words = std::vector<std::string>;

TEST(Companion, WordSplitting) {
    const struct {
        const char* text;
        Words words;
    } cases[] = {
        {"ncdu", {"ncdu"}},
        {"ncdu -x", {"ncdu", "-x"}},
        {"  ncdu \t -x  --si ", {"ncdu", "-x", "--si"}},             // runs of blanks and tabs
        {"ncdu --exclude \"/mnt/big disk\"", {"ncdu", "--exclude", "/mnt/big disk"}},
        {"\"/opt/my tools/du\" -a", {"/opt/my tools/du", "-a"}},      // a quoted name
        {"tool \"\" end", {"tool", "", "end"}},                       // an empty word
        {"tool a\"b c\"d", {"tool", "ab cd"}},                        // quotes inside a word
        {"/usr/local/bin/ncdu -x", {"/usr/local/bin/ncdu", "-x"}},    // a / in the name
        {"mc; rm -rf ~", {"mc;", "rm", "-rf", "~"}},                  // no shell: just words
        {"", {}},
        {"   ", {}},
    };
    for (const auto& c : cases) {
        const Command got = split_command(c.text);
        EXPECT_EQ(got.words, c.words) << c.text;
        EXPECT_TRUE(got.error.empty()) << c.text;
    }
    const Command open_quote = split_command("ncdu \"/mnt/usb");
    EXPECT_TRUE(open_quote.words.empty());
    EXPECT_EQ(open_quote.error, "a double quote is not closed");
}

class CompanionRun : public ::testing::Test {
protected:
    void SetUp() override {
        test::add_fixture_drives(pc);
        pc.env["PATH"] = "C:\\DOS";
        pc.write_file("C:\\DOS\\NCDU.EXE", "x");
        pc.write_file("C:\\OPT\\DU\\BIN\\DISKUSAGE.EXE", "x");
    }
    // Runs the program with this command for key 2001, F4 on drive D:, and
    // returns what row 21 showed at the last key wait before Esc.
    std::string f4_on_d(const std::string& command) {
        pc.write_file("C:\\DOS\\VOLMETER.CFG", "2001=" + command + "\r\n");
        pc.key('d');
        pc.press(scan::F4);
        pc.key(' ');
        pc.key(27);
        std::string message;
        pc.on_wait = [&message](SimPC& m) {
            for (int y = 15; y <= 21; ++y) {
                if (m.row_text(y).find("MESSAGE") != std::string::npos) message = test::rstrip(m.row_text(y + 1));
            }
        };
        EXPECT_EQ(run_volmeter(pc, {"A-H"}), 0);
        pc.on_wait = nullptr;
        return message;
    }
    SimPC pc;
};

TEST_F(CompanionRun, RunsWithItsArgumentsInTheSelectedDrive) {
    const std::string message = f4_on_d("ncdu -x --exclude \"big disk\"");
    ASSERT_EQ(pc.launches.size(), 1u) << message;
    EXPECT_EQ(pc.launches[0].path, "C:\\DOS\\NCDU.EXE");
    EXPECT_EQ(pc.launches[0].arguments, (Words{"-x", "--exclude", "big disk"}));
    EXPECT_EQ(pc.launches[0].drive, 3);
}

TEST_F(CompanionRun, AProgramWithItsDirectoryIsTakenAsGivenWithoutASearch) {
    pc.env.erase("PATH"); // no search at all; the configuration comes from the user's folder
    pc.env["HOME"] = "C:\\HOME";
    pc.write_file("C:\\HOME\\.config\\volmeter\\VOLMETER.CFG", "2001=C:\\OPT\\DU\\BIN\\DISKUSAGE.EXE -h\r\n");
    pc.key('d');
    pc.press(scan::F4);
    pc.key(27);
    std::string hints;
    pc.on_wait = [&hints](SimPC& m) { hints = m.row_text(25); };
    EXPECT_EQ(run_volmeter(pc, {"A-H"}), 0);
    ASSERT_EQ(pc.launches.size(), 1u);
    EXPECT_EQ(pc.launches[0].path, "C:\\OPT\\DU\\BIN\\DISKUSAGE.EXE");
    EXPECT_EQ(pc.launches[0].arguments, Words{"-h"});
    EXPECT_NE(hints.find("F4►DISKUSAG│"), std::string::npos) << hints; // the name, first eight characters
}

TEST_F(CompanionRun, RefusedOrMissingProgramsSaySoAndRunNothing) {
    const struct {
        const char* command;
        const char* message;
    } cases[] = {
        {"ncd* -x", "│ ncd*: a program name with * or ? is not started │"},
        {"ncdu \"-x", "│ Key 2001: a double quote is not closed │"},
        {"nothere -x", "│ nothere not present"},
        {"C:\\OPT\\DU\\BIN\\GONE.EXE -x", "│ C:\\OPT\\DU\\BIN\\GONE.EXE not present"},
    };
    for (const auto& c : cases) {
        SetUp();
        pc.launches.clear();
        const std::string message = f4_on_d(c.command);
        EXPECT_TRUE(pc.launches.empty()) << c.command;
        EXPECT_NE(message.find(c.message), std::string::npos) << c.command << "\n" << message;
    }
}

TEST_F(CompanionRun, ADriveThatCannotBeEnteredRunsNothing) {
    pc.drives[4].enter_fails = true;
    const std::string message = f4_on_d("ncdu");
    EXPECT_TRUE(pc.launches.empty());
    EXPECT_NE(message.find("Drive D: could not be entered - the companion was not started"), std::string::npos) << message;
    EXPECT_NE(pc.current, 3);
}

// What the companion deleted shows at once: the drives are surveyed afresh
// and the screen is drawn whole; F5 does the same at any time.
TEST(FreshFigures, AfterTheCompanionAndOnF5) {
    for (const bool by_f5 : {false, true}) {
        SimPC pc;
        test::add_fixture_drives(pc);
        pc.env["PATH"] = "C:\\DOS";
        pc.write_file("C:\\DOS\\NCDU.EXE", "x");
        // F: is full; 400 MB go, by the companion or behind the program's back.
        const auto free_400mb = [](SimPC& m) { m.add_drive_bytes(6, 1000000000, 400000000, "FULLDISK"); };
        if (!by_f5) pc.on_launch = [&](SimPC& m, const SimLaunch&) { free_400mb(m); };
        pc.key('f');
        pc.key('f'); // a key that changes nothing: the figures stay as they were
        pc.press(by_f5 ? scan::F5 : scan::F4);
        pc.key(27);
        std::vector<std::string> entries, details;
        pc.on_wait = [&](SimPC& m) {
            entries.push_back(test::cells(m, 34, 9, 22));
            details.push_back(test::rstrip(m.row_text(23)));
            if (by_f5 && entries.size() == 2) free_400mb(m);
        };
        EXPECT_EQ(run_volmeter(pc, {"A-H"}), 0);
        // Key reads: the notice, f, f, the two bytes of F4 or F5, Esc.
        ASSERT_EQ(entries.size(), 6u) << by_f5;
        for (int i = 2; i <= 4; ++i) EXPECT_EQ(entries[i], "F1.0G   1.0G100   0.0k") << by_f5 << i;
        EXPECT_EQ(entries[5], "F1.0G 600.0M 60 400.0M") << by_f5;
        EXPECT_NE(details[5].find("╞╡ 600 MB     ╞╡ 0 MB       ╞╡ 400 MB     ╞"), std::string::npos) << details[5];
    }
}

} // namespace
} // namespace vm
