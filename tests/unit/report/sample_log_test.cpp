// The sample log: every store (F3 and /A) appends one JSON line per
// surveyed drive beside the store file, all lines of a store or none.
#include <gtest/gtest.h>

#include "report/outputs.h"
#include "report/sample_log.h"
#include "sim/sim_pc.h"
#include "tests/unit/screen/drive_fixture.h"

namespace vm {
namespace {

// Runs the whole program with stores made by key or by /A, then reads the log from the simulated
// disk and checks its lines against the drives surveyed. Log and store file are tied together: the
// log takes its name and folder from the same program path, and a store that cannot be completed
// must add nothing to the log.
const std::string kStore = "C:\\TOOLS\\VOLMETER.dat";
const std::string kLog = "C:\\TOOLS\\VOLMETER.jsonl";

// Text after the last line end is dropped, so a line written only in part does not count: "a\nb"
// gives one line, "a".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

TEST(SampleLog, TwoStoresGiveTwoLinesPerDrive) {
    SimPC pc;
    test::add_fixture_drives(pc); // A C D F G H in the range A-H
    pc.set_date_time(2026, 12, 20, 10, 0, 0);
    pc.drives[3].info.mount = "/";
    // Each F3 is followed by a key for the message it shows; without that key the second F3 would
    // be taken by the message.
    pc.press(scan::F3);
    pc.key(' '); // closes the message
    pc.press(scan::F3);
    pc.key(' ');
    pc.on_wait = [](SimPC& p) { p.advance(60000); }; // a minute between keys
    ASSERT_EQ(run_volmeter(pc, {"A-H"}), 0);
    // A stored screen is 24 * 81 = 1944 bytes, and two stores make 3888.
    EXPECT_EQ(pc.read_file(kStore).size(), 2u * 24 * 81);
    const auto lines = lines_of(pc.read_file(kLog));
    ASSERT_EQ(lines.size(), 12u);
    // The text before the time is 9 characters long and the time itself 20.
    const std::string first_time = lines[0].substr(9, 20);
    const std::string second_time = lines[6].substr(9, 20);
    // Compared only up to the hour, since the minute depends on how many key waits came before the
    // store.
    EXPECT_EQ(first_time.substr(0, 14), "2026-12-20T10:");
    // Times of this fixed form sort as text in the order of time.
    EXPECT_LT(first_time, second_time);
    const std::string letters = "ACDFGH";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(0, 9), "{\"time\":\"") << i;
        EXPECT_NE(lines[i].find("\"letter\":\"" + std::string(1, letters[i % 6]) + "\""), std::string::npos) << lines[i];
    }
    EXPECT_EQ(lines[1], "{\"time\":\"" + first_time +
                            R"(","letter":"C","mount":"/","device":"/dev/sda2","fstype":"ext4","label":"DISKLABELXY","readonly":false,)"
                            R"("status":"ok","size":8000000,"free":1000000,"avail":1000000,"used":7000000,"reserved":0,"files":0,"files_free":0})");
}

TEST(SampleLog, BatchStoreAppendsTooAndFollowsTheStoreFile) {
    SimPC pc;
    test::add_fixture_drives(pc);
    // With the program named VM.EXE, the log must become VM.jsonl and the usual name must not
    // appear.
    pc.own_path = "C:\\TOOLS\\VM.EXE";
    pc.write_file("C:\\TOOLS\\VM.EXE", "program");
    ASSERT_EQ(run_volmeter(pc, {"/A", "C-D"}), 0);
    EXPECT_EQ(lines_of(pc.read_file("C:\\TOOLS\\VM.jsonl")).size(), 2u);
    EXPECT_FALSE(pc.file_exists(kLog));
}

TEST(SampleLog, AStoreThatFailsLeavesTheLogAsItWas) {
    const std::string earlier = "{\"time\":\"2026-12-19T10:00:00Z\"}\n";
    struct Case {
        const char* what;
        bool read_only;
        long long budget;
    } cases[] = {
        {"read-only folder: nothing stored", true, -1},
        {"disk full within the screen", false, 100},
        {"room for the screen, not for all the lines", false, 24 * 81 + 150},
    };
    for (const auto& c : cases) {
        SimPC pc;
        test::add_fixture_drives(pc);
        // Written before the folder is locked and the budget set, or preparing the test would
        // itself run into them.
        pc.write_file(kLog, earlier);
        pc.set_read_only_directory("C:\\TOOLS", c.read_only);
        // In the last case the screen takes 1944 of the 2094 bytes and leaves 150 for the samples,
        // less than the lines need.
        pc.write_budget = c.budget;
        run_volmeter(pc, {"/A"});
        EXPECT_EQ(pc.read_file(kLog), earlier) << c.what;
    }
}

} // namespace
} // namespace vm
