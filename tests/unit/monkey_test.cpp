// The monkey: thousands of seeded random key sequences against random drive
// sets, configurations and help files on the simulated PC. After every key
// the program's invariants must hold; a failure names the seed to replay.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "display/panels.h"
#include "base/colors.h"
#include "frame/drive_lines.h"
#include "frame/main_loop.h"
#include "frame/notice_report.h"
#include "frame/main_screen.h"
#include "frame/volmeter.h"
#include "interact/help_file.h"
#include "interact/help_viewer.h"
#include "interact/keyboard.h"
#include "interact/message.h"
#include "sim/sim_pc.h"
#include "survey/drives.h"
#include "textwin/console.h"
#include "textwin/screen.h"

namespace vm {
namespace {

std::string real_help_file() {
    std::ifstream in(VOLMETER_HELP_FILE, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Monkey {
    explicit Monkey(unsigned seed) : rng(seed) {}

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    void random_drives(SimPC& pc) {
        const int count = pick(0, 26);
        for (int i = 0; i < count; ++i) {
            const int d = pick(1, 26);
            const int kind = pick(0, 5);
            std::uint64_t cap = 0;
            switch (kind) {
            case 0: cap = 1'457'664; break;
            case 1: cap = static_cast<std::uint64_t>(pick(1, 9'999)) * 1000; break;
            case 2: cap = static_cast<std::uint64_t>(pick(1, 4'000)) * 1'000'000; break;
            case 3: cap = static_cast<std::uint64_t>(pick(1, 20'000)) * 1'000'000'000ULL; break;
            case 4: cap = static_cast<std::uint64_t>(pick(1, 300)) * 1'000'000'000'000ULL; break;
            default: cap = static_cast<std::uint64_t>(pick(1, 1 << 30)); break;
            }
            std::uint64_t fr = 0;
            switch (pick(0, 3)) {
            case 0: fr = 0; break;
            case 1: fr = cap; break;
            default: fr = static_cast<std::uint64_t>(static_cast<double>(cap) * pick(0, 1000) / 1000.0); break;
            }
            std::string label;
            const int len = pick(0, 11);
            for (int k = 0; k < len; ++k) label.push_back(static_cast<char>(pick(1, 255)));
            pc.add_drive(d, 1, 1, cap, std::min(fr, cap), label);
            if (chance(5)) pc.drives[static_cast<std::size_t>(d)].not_ready_attempts = pick(1, 2);
        }
        pc.logical_drives = pick(1, 32);
        pc.adapter = static_cast<Adapter>(pick(0, 2));
    }

    void random_config(SimPC& pc) {
        if (chance(40)) return;
        static const int keys[] = {101, 102, 103, 104, 105, 201, 202, 203, 204, 205, 206, 300, 301, 302, 303, 304,
                                   305, 306, 307, 401, 402, 403, 404, 405, 406, 1002, 1012, 1022, 1032, 1042, 3001};
        std::string cfg;
        const int lines = pick(1, 12);
        for (int i = 0; i < lines; ++i) {
            const int key = keys[pick(0, static_cast<int>(std::size(keys)) - 1)];
            int value = pick(0, 255);
            if (key >= 1002 && key <= 1042) value = chance(50) ? 0 : -1; // switch a panel off or leave it
            if (value < 0) continue;
            if (key == 3001) value = pick(-3, 9);
            cfg += std::to_string(key) + "=" + std::to_string(value) + "\r\n";
        }
        if (chance(20)) cfg += "2001=" + std::string(chance(50) ? "TREEWALK.COM" : "mc; rm -rf ~") + "\r\n";
        pc.write_file("C:\\DOS\\VOLMETER.CFG", cfg);
    }

    void random_help(SimPC& pc, const std::string& help) {
        const int kind = pick(0, 9);
        if (kind == 0) return; // no help file
        std::string h = help;
        if (kind >= 7 && !h.empty()) {
            // A damaged copy: bytes changed, cut, or form feeds thrown in.
            const int edits = pick(1, 40);
            for (int i = 0; i < edits; ++i) {
                const auto at = static_cast<std::size_t>(pick(0, static_cast<int>(h.size()) - 1));
                switch (pick(0, 3)) {
                case 0: h[at] = static_cast<char>(pick(0, 255)); break;
                case 1: h[at] = '\x0C'; break;
                case 2: h.resize(at); break;
                default: h.insert(at, 1, '\x14'); break;
                }
                if (h.empty()) break;
            }
        }
        pc.write_file("C:\\TOOLS\\VOLMETER.HLP", h);
    }

    void random_keys(SimPC& pc) {
        const int n = pick(5, 60);
        for (int i = 0; i < n; ++i) {
            const int r = pick(0, 99);
            if (r < 30) {
                static const int ext[] = {scan::F1, scan::F2, scan::F3, scan::F4, scan::F5, scan::F6, scan::F10, scan::Home,
                                          scan::Up, scan::PgUp, scan::Left, scan::Right, scan::End, scan::Down,
                                          scan::PgDn, scan::Ins, scan::Del, scan::CtrlEnd, scan::CtrlHome,
                                          scan::CtrlIns};
                pc.press(ext[pick(0, static_cast<int>(std::size(ext)) - 1)]);
            } else if (r < 60) {
                pc.key(pick('A', 'Z') | (chance(50) ? 0x20 : 0)); // drive letters, help topics
            } else if (r < 70) {
                pc.key(pick('0', '9'));
            } else if (r < 78) {
                pc.key('-');
            } else if (r < 86) {
                pc.key(pick(1, 31)); // Ctrl keys; 13 and 27 among them now and then
            } else if (r < 90) {
                pc.key(27);
            } else {
                pc.key(pick(32, 255));
            }
        }
    }

    std::mt19937 rng;
};

bool any_window_open() {
    return message_window.saved || help_frame_window.saved || help_text_window.saved ||
           main_loop_state.range_window.saved;
}

// At a key wait of the main screen itself, redraw everything into the cells
// and compare: whatever windows came and went, the screen under them must
// be back exactly. The title's date and time and the count-down cell are
// the only cells allowed to differ.
std::string main_screen_mismatch(SimPC& pc) {
    const VideoMemory shown = pc.video;
    const ConsoleState console = console_state;
    const MainLoopState loop = main_loop_state;
    const std::string title = main_screen.title_text;
    const auto not_ready = [&pc] {
        std::array<int, 27> n{};
        for (std::size_t d = 0; d < 27; ++d) n[d] = pc.drives[d].not_ready_attempts;
        return n;
    }();

    draw_main_screen();
    draw_drive_list();
    draw_totals_box();
    draw_bar_rows();
    draw_scale();
    draw_status_line(main_loop_state.main_hints);
    const int sel = main_loop_state.selected_drive;
    draw_mount_line(drive_present(sel) ? sel : 0); // the loop's own at every key wait
    const VideoMemory redrawn = pc.video;

    pc.video = shown;
    console_state = console;
    main_loop_state = loop;
    main_screen.title_text = title;
    for (std::size_t d = 0; d < 27; ++d) pc.drives[d].not_ready_attempts = not_ready[d];

    // The detail frame and panel are the main loop's and redrawn each pass.
    const ColorScheme& c = color_scheme;
    std::ostringstream out;
    for (int y = 1; y <= 24; ++y) {
        for (int x = 1; x <= 80; ++x) {
            if (y == 1 && x >= 59 && x <= 75) continue; // date and time of the last redraw
            if (c.detail_row != 0 && (y == c.detail_row || y == c.detail_row + 1)) continue;
            const auto i = static_cast<std::size_t>(((y - 1) * 80 + (x - 1)) * 2);
            if (shown[i] != redrawn[i] || shown[i + 1] != redrawn[i + 1]) {
                out << "cell (" << x << "," << y << ") shows " << int(shown[i]) << "/" << std::hex << int(shown[i + 1])
                    << std::dec << ", a redraw gives " << int(redrawn[i]) << "/" << std::hex << int(redrawn[i + 1])
                    << std::dec << "\n";
                return out.str();
            }
        }
    }
    return {};
}

// Eight shards of 250 seeds each, so that the runs spread over the cores.
class MonkeyTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(MonkeyTest, RandomKeysKeepEveryInvariant) {
    const std::string help = real_help_file();
    ASSERT_FALSE(help.empty());
    constexpr unsigned kSeedsPerShard = 250;
    int screen_checks = 0;
    for (unsigned seed = GetParam() * kSeedsPerShard + 1; seed <= (GetParam() + 1) * kSeedsPerShard; ++seed) {
        SimPC pc;
        Monkey m(seed);
        m.random_drives(pc);
        m.random_config(pc);
        m.random_help(pc, help);
        m.random_keys(pc);
        pc.env["PATH"] = m.chance(80) ? "C:\\DOS" : "";
        std::string failure;
        pc.on_wait = [&failure, &screen_checks](SimPC& p) {
            if (!failure.empty()) return;
            if (status_line.depth < 0 || status_line.depth > 3 || status_line.refused != 0) {
                failure = "status-line stack at depth " + std::to_string(status_line.depth);
                return;
            }
            if (status_line.depth != 0 || any_window_open()) return;
            // The main screen's own key wait.
            const int sel = main_loop_state.selected_drive;
            bool any = false;
            for (int d = 1; d <= 26; ++d) any = any || drive_present(d);
            if (any ? !drive_present(sel) : drive_present(sel)) {
                failure = "selection " + std::to_string(sel) + " is not a present drive";
                return;
            }
            if (!main_loop_state.full_redraw) {
                failure = main_screen_mismatch(p);
                ++screen_checks;
            }
        };
        const int code = run_volmeter(pc, {});
        // 3: the keys ran out at a prompt, and the drive was left out.
        ASSERT_TRUE(code == 0 || (code == 3 && notice_state.no_keyboard)) << "seed " << seed << ": " << code;
        ASSERT_TRUE(failure.empty()) << "seed " << seed << ": " << failure << pc.screen_text();
        ASSERT_EQ(status_line.depth, 0) << "seed " << seed;
    }
    // The screen check must really have run, many times.
    EXPECT_GT(screen_checks, 500);
}

INSTANTIATE_TEST_SUITE_P(Seeds, MonkeyTest, ::testing::Range(0u, 8u));

} // namespace
} // namespace vm
