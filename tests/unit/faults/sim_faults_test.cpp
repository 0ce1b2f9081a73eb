// Faults on the simulated PC, the whole program running: a drive that goes
// away between the survey and the detail panel, the help file removed or
// cut short while the program runs, a companion that crashes or is gone
// by the time it is started. Nothing may be lost, the screen comes back
// whole and the display state as the program needs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "frame/volmeter.h"
#include "sim/sim_pc.h"
#include "tests/unit/screen_compare.h"

namespace vm {
namespace {

std::string real_help_file() {
    std::ifstream in(VOLMETER_HELP_FILE, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keeps every screen seen at a key wait, and acts once when a screen first
// holds a text.
struct Script {
    std::vector<std::pair<std::string, std::function<void(SimPC&)>>> when;
    std::vector<std::string> screens, attrs;
    std::vector<bool> blinking;
    void attach(SimPC& pc) {
        pc.on_wait = [this](SimPC& m) {
            screens.push_back(m.screen_text());
            attrs.push_back(m.attr_text());
            blinking.push_back(m.blinking);
            for (auto& [text, act] : when) {
                if (act && screens.back().find(text) != std::string::npos) {
                    act(m);
                    act = nullptr;
                }
            }
        };
    }
    // Index of the first screen from `from` on that holds the text, or -1.
    int find(const std::string& text, int from = 0) const {
        for (int i = from; i < static_cast<int>(screens.size()); ++i) {
            if (screens[static_cast<std::size_t>(i)].find(text) != std::string::npos) return i;
        }
        return -1;
    }
};

// The text between the detail panel's lower "╘╡" and the next "╞": the label.
std::string label_field(const std::string& screen);

std::string row_of(const std::string& screen, int y) {
    std::istringstream in(screen);
    std::string line;
    for (int i = 1; i <= y && std::getline(in, line); ++i) {
    }
    return line;
}

void machine(SimPC& pc) {
    pc.env["PATH"] = "C:\\TOOLS";
    pc.write_file("C:\\TOOLS\\VOLMETER.HLP", real_help_file());
    pc.add_drive_bytes(3, 800'000'000, 200'000'000, "SYSTEM");
    pc.add_drive_bytes(4, 2'000'000'000, 1'500'000'000, "DATAVOLUME1");
    pc.add_drive_bytes(5, 400'000'000, 100'000'000, "SPARE");
    pc.logical_drives = 5;
}

TEST(SimFaults, ADriveThatGoesAwayAfterTheSurvey) {
    SimPC pc;
    machine(pc);
    Script s;
    s.attach(pc);
    pc.key('d');
    pc.key('c');
    pc.key('d');
    pc.press(scan::F2);
    pc.key(13);
    pc.key('c');
    pc.key(27);
    // Once D: has shown its label, it goes away.
    s.when.push_back({"DATAVOLU", [](SimPC& m) { m.drives[4] = SimDrive{}; }});
    EXPECT_EQ(run_volmeter(pc, {}), 0);

    const int shown = s.find("DATAVOLU");
    ASSERT_GE(shown, 0);
    const int back_on_c = s.find("DRIVE C", shown);
    ASSERT_GT(back_on_c, shown);
    // D: again: what the survey found, label and figures, until the next
    // survey.
    const int again = s.find("DRIVE D", back_on_c);
    ASSERT_GT(again, back_on_c);
    const std::string& gone = s.screens[static_cast<std::size_t>(again)];
    EXPECT_EQ(label_field(gone), " DATAVOLUME1 ") << gone;
    EXPECT_NE(row_of(gone, 23).find("2,000 MB"), std::string::npos) << gone;
    // The new survey leaves D: out; the selection moves on to the next
    // drive, so that the panel shows one.
    const std::string& after = s.screens[s.screens.size() - 2];
    EXPECT_NE(after.find("(C-E)"), std::string::npos) << after;
    EXPECT_EQ(after.find("D2.0G"), std::string::npos) << after;
    EXPECT_NE(after.find("DRIVE E"), std::string::npos) << after;
    EXPECT_NE(s.screens.back().find("DRIVE C"), std::string::npos) << s.screens.back();
    EXPECT_EQ(pc.critical_errors, 0);
}

TEST(SimFaults, TheHelpFileRemovedOrCutShortWhileTheProgramRuns) {
    for (const bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "removed" : "cut short");
        SimPC pc;
        machine(pc);
        Script s;
        s.attach(pc);
        s.when.push_back({"VOLumes-METERing", [removed](SimPC& m) {
                              const auto path = m.host_path("C:\\TOOLS\\VOLMETER.HLP");
                              if (removed) std::filesystem::remove(path);
                              else std::filesystem::resize_file(path, 100);
                          }});
        pc.press(scan::F1);
        pc.press(scan::PgDn);
        pc.key('2');
        pc.press(scan::End);
        pc.key(27);
        pc.key(27);
        EXPECT_EQ(run_volmeter(pc, {}), 0);
        const int first = s.find("Help Page");
        ASSERT_GT(first, 0);
        if (removed) {
            // The open file still reads.
            EXPECT_NE(s.screens[static_cast<std::size_t>(first)].find("The main screen"), std::string::npos);
        }
        // After the viewer, the main screen is back exactly as before F1.
        EXPECT_EQ(s.screens.back(), s.screens[static_cast<std::size_t>(first - 1)]);
        EXPECT_EQ(s.attrs.back(), s.attrs[static_cast<std::size_t>(first - 1)]);
        EXPECT_EQ(s.screens.back().find("Help Page"), std::string::npos);
    }
}

// A companion that fails in its own way: started and crashed, leaving its
// mess on the screen, or gone from the disk between the search and the
// start. `screens_before` is how many key waits came before the launch.
struct FailingCompanionPC : SimPC {
    bool gone = false;
    const Script* script = nullptr;
    std::size_t screens_before = 0;
    int run_program(const std::string& path, const std::vector<std::string>& arguments) override {
        SimPC::run_program(path, arguments);
        screens_before = script->screens.size();
        if (gone) {
            std::filesystem::remove(host_path(path));
            return -1;
        }
        for (std::size_t i = 0; i < video.size(); i += 2) {
            video[i] = 'X';
            video[i + 1] = 0xCF;
        }
        set_cursor_position(40, 12);
        return 139;
    }
};

TEST(SimFaults, ACompanionThatCrashesOrIsGone) {
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "gone" : "crashes");
        FailingCompanionPC pc;
        pc.gone = gone;
        machine(pc);
        pc.write_file("C:\\TOOLS\\NCDU.EXE", "");
        Script s;
        s.attach(pc);
        pc.script = &s;
        pc.key('e');
        pc.press(scan::F4);
        pc.key(27);
        EXPECT_EQ(run_volmeter(pc, {}), 0);
        ASSERT_EQ(pc.launches.size(), 1u);
        EXPECT_EQ(pc.launches[0].drive, 4) << "E: was current for the companion";
        EXPECT_TRUE(pc.launches[0].blinking) << "blinking, as other programs expect";
        const std::size_t k = pc.screens_before;
        ASSERT_GT(k, 0u);
        ASSERT_GT(s.screens.size(), k);
        // The screen after the launch is the one before it, cell for cell,
        // with bright backgrounds again and no message.
        EXPECT_EQ(s.screens[k], s.screens[k - 1]);
        EXPECT_EQ(s.attrs[k], s.attrs[k - 1]);
        EXPECT_FALSE(s.blinking[k]);
        EXPECT_EQ(s.screens[k].find("not present"), std::string::npos);
    }
}

std::string label_field(const std::string& screen) {
    const std::string row = row_of(screen, 23);
    const std::string open = "╘╡", close = "╞";
    const auto a = row.find(open);
    if (a == std::string::npos) return {};
    const auto b = row.find(close, a);
    return b == std::string::npos ? std::string() : row.substr(a + open.size(), b - a - open.size());
}

} // namespace
} // namespace vm
