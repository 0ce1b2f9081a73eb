// Job control and signals in a real terminal: tmux with bash's job control
// in the pane, as root in a private mount namespace with FUSE filesystems
// that hang. Ctrl+Z and SIGTSTP in every wait, hung ones included, and the
// screen whole after fg; the exit signals while the companion runs; a
// companion that stops itself; the terminal modes a companion leaves on;
// 0x1A from a pipe or a file.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support.h"

using namespace vmtest;
namespace fs = std::filesystem;

namespace {

// Long beside the bound of a stop, so that a stop that waited for the
// deadline shows.
constexpr int kDeadlineMs = 3000;
// A stop is to act within 100 ms; the margin is for a loaded machine, the
// sanitizers and bash's own reaction.
constexpr double kStopBound = 1.0;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A copy of the program with its help file in a folder of its own.
struct Installed {
    TempDir dir;
    std::string exe;
    Installed() {
        exe = dir.path + "/volmeter";
        fs::copy_file(VMTEST_VOLMETER, exe);
        fs::copy_file(VMTEST_HELP_FILE, dir.path + "/VOLMETER.HLP");
    }
};

// bash in the pane, its prompt "$ ": the program is a job of its.
struct Shell {
    Tmux t{"env PS1='$ ' HISTFILE=/dev/null bash --norc --noprofile -i"};
    int asked = 0;
    Shell() { t.wait_for("$", 5); }

    // The program as the shell's job, with the environment given.
    void start(const std::string& env, const Installed& app, const std::string& args = "") {
        t.type_line("clear; echo BEFORE");
        t.wait_for("BEFORE", 3);
        t.type_line("env " + env + " " + shell_quote(app.exe) + args);
    }
    int program() {
        int pid = 0;
        for (int i = 0; i < 250 && pid == 0; ++i, pause_ms(20)) pid = program_in_pane(t.pid());
        return pid;
    }
    // The shell's prompt on the last row written, the program's screen
    // gone, and (for a stop) the job reported stopped.
    bool at_prompt(bool stopped) {
        if (t.display("#{alternate_on}") != "0") return false;
        const std::vector<std::string> rows = t.rows();
        bool said = !stopped;
        std::string last;
        for (const auto& r : rows) {
            if (r.find("Stopped") != std::string::npos) said = true;
            if (!r.empty()) last = r;
        }
        return said && last == "$";
    }
    // Seconds until the shell has its prompt back; -1 after timeout_s.
    double until_prompt(Clock::time_point t0, bool stopped, double timeout_s = 10) {
        while (since(t0) < timeout_s) {
            if (at_prompt(stopped)) return since(t0);
            pause_ms(2);
        }
        return -1;
    }
    // The last row that begins with prefix, once there is one.
    std::string line(const std::string& prefix, double timeout_s = 10) {
        const auto t0 = Clock::now();
        while (since(t0) < timeout_s) {
            std::string found;
            for (std::string r : t.rows()) {
                // (After the echo of an interrupt key.)
                if (r.starts_with("^C") || r.starts_with("^\\")) r.erase(0, 2);
                if (r.starts_with(prefix)) found = r;
            }
            if (!found.empty()) return found;
            pause_ms(20);
        }
        return {};
    }
    // The terminal's modes as the shell sees them now.
    std::string modes() {
        const std::string mark = "MODES" + std::to_string(++asked) + ":";
        t.type_line("clear; echo " + mark +
                    " $(stty -a | tr ' ' '\\n' | grep -E '^-?(icanon|echo|isig|icrnl|ixon)$' | tr '\\n' ' ')");
        return line(mark);
    }
    // The shell's screen, cursor and modes are back.
    void expect_terminal_back(const std::string& what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(t.display("#{alternate_on}"), "0");
        EXPECT_EQ(t.display("#{cursor_flag}"), "1");
        const std::string screen = t.screen();
        for (const char* box : {"═", "║", "╔", "╡"}) EXPECT_EQ(screen.find(box), std::string::npos) << screen;
        const std::string m = modes();
        for (const char* mode : {" icanon", " echo", " isig", " icrnl"}) {
            EXPECT_NE((m + " ").find(std::string(mode) + " "), std::string::npos) << m;
        }
    }
    // fg, and the exit status once the program ends.
    void fg() { t.type_line("fg; echo EXIT=$?"); }
};

std::string env_for(const std::string& drives, const Installed& app, const std::string& path_before = "") {
    return "VOLMETER_DRIVES=" + shell_quote(drives) + " VOLMETER_TIMEOUT=" + std::to_string(kDeadlineMs) +
           " PATH=" + shell_quote(path_before + app.dir.path + ":/usr/bin:/bin");
}

bool helper_waits_for_fuse(int program) {
    for (const int child : children_of(program)) {
        if (waits_for_fuse(child)) return true;
    }
    return false;
}

// A companion for F4, found along PATH through the configuration.
struct Companion {
    TempDir bin;
    explicit Companion(const std::string& script) {
        write_text(bin.path + "/vmcomp", "#!/bin/sh\n" + script, 0755);
        write_text(bin.path + "/VOLMETER.CFG", "2001=vmcomp\r\n");
    }
    std::string file(const std::string& name) const { return bin.path + "/" + name; }
    // Waits until the companion has made the file.
    bool made(const std::string& name, double timeout_s = 5) const {
        const auto t0 = Clock::now();
        while (!exists(file(name)) && since(t0) < timeout_s) pause_ms(10);
        return exists(file(name));
    }
};

// Until the main screen is up and has taken its first keys.
bool main_screen(Tmux& t) {
    const bool up = t.wait_for("F3►Store", 5);
    pause_ms(300);
    return up;
}

// User and system time of a process so far, in clock ticks.
long long cpu_ticks(int pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream in(stat.substr(std::min(stat.size(), stat.rfind(')') + 2)));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 13 && in >> field; ++i) {
    }
    in >> utime >> stime;
    return utime + stime;
}

// How the program is stopped.
enum class Way { key, signal, key_then_bg };

std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& r : rows) out += r + "\n";
    return out;
}

} // namespace

TEST(JobControl, CtrlZAndSigtstpStopAtOnceInEveryWaitAndFgGivesTheScreenBackWhole) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/jc/ok", "4m"));
    FuseServers fuse;
    ASSERT_TRUE(fuse.add("/mnt/jc/hang", "hang")); // statfs never answers
    const std::string cfg = fs::temp_directory_path() / "vmjc-cfg";
    write_text(cfg, "1042=0\r\n");
    const int cfg_server = mount_fuse("/mnt/jc/cfg", "open", {"VOLMETER.CFG=" + cfg}); // its open never answers
    ASSERT_GT(cfg_server, 0);
    fuse.servers.emplace_back(cfg_server, "/mnt/jc/cfg");
    Installed app;

    struct Wait {
        const char* what;
        std::string drives;
        std::string path_before; // folders on PATH before the program's
        const char* shows;       // on the screen during the wait; "" where a helper waiting on FUSE tells
        const char* then;        // on the screen once the wait is over
        const char* key;         // typed then, to end the program
        bool ends;               // the wait ends at its deadline (not a key wait)
    };
    const Wait waits[] = {
        {"the survey's wait", "C=/mnt/jc/ok;D=/mnt/jc/hang", "", "Reading Drive D", "DISK NOT READY", "a", true},
        {"DISK NOT READY", "C=/mnt/jc/ok;D=/mnt/jc/hang", "", "DISK NOT READY", "DISK NOT READY", "a", false},
        {"a hung configuration read", "C=/mnt/jc/ok", "/mnt/jc/cfg:", "", "VOLMETER.CFG: no answer", "Escape Escape", true},
    };
    for (const Wait& w : waits) {
        for (const Way way : {Way::key, Way::signal, Way::key_then_bg}) {
            const bool by_key = way != Way::signal;
            const std::string row = std::string(w.what) + (way == Way::key      ? ", Ctrl+Z"
                                                           : way == Way::signal ? ", kill -TSTP"
                                                                                : ", Ctrl+Z, bg");
            SCOPED_TRACE(row);
            Shell s;
            TempDir runtime; // stuck helpers remembered by this run only
            s.start(env_for(w.drives, app, w.path_before) + " XDG_RUNTIME_DIR=" + runtime.path, app);
            const int program = s.program();
            ASSERT_GT(program, 0) << s.t.screen();
            if (*w.shows != '\0') {
                ASSERT_TRUE(s.t.wait_for(w.shows, kDeadlineMs / 1000.0 + 2)) << s.t.screen();
            } else {
                const auto t0 = Clock::now();
                while (!helper_waits_for_fuse(program) && since(t0) < 2) pause_ms(10);
                ASSERT_TRUE(helper_waits_for_fuse(program)) << s.t.screen();
            }
            const auto waiting = Clock::now();
            pause_ms(200); // well inside the wait
            const std::vector<std::string> before = s.t.rows();
            const auto t0 = Clock::now();
            if (by_key) {
                s.t.keys("C-z");
            } else {
                ASSERT_EQ(kill(program, SIGTSTP), 0);
            }
            const double took = s.until_prompt(t0, true);
            std::printf("%-40s stopped, shell's prompt after %.0f ms\n", row.c_str(), took * 1000);
            EXPECT_GE(took, 0) << s.t.screen();
            EXPECT_LT(took, kStopBound);
            s.expect_terminal_back("stopped");
            if (way == Way::key_then_bg) {
                // Going on in the background, the terminal the shell's:
                // it is taken again at fg, which sends no signal.
                s.t.type_line("bg");
                const long long cpu = cpu_ticks(program);
                const auto went = Clock::now();
                pause_ms(500);
                s.t.type_line("echo ALIVE-$((6 * 7))");
                EXPECT_EQ(s.line("ALIVE-"), "ALIVE-42") << s.t.screen();
                s.expect_terminal_back("in the background");
                std::printf("%-40s in the background: %lld ms of processor time in %.1f s\n", row.c_str(),
                            (cpu_ticks(program) - cpu) * 1000 / sysconf(_SC_CLK_TCK), since(went));
            }

            // fg: the screen as it was, drawn whole on an alternate screen
            // that came back empty, and while the wait still lasts.
            s.fg();
            const auto resumed = Clock::now();
            std::vector<std::string> after;
            for (; since(resumed) < 2; pause_ms(10)) {
                after = s.t.rows();
                if (after == before) break;
            }
            std::printf("%-40s after fg, the screen whole after %.0f ms, %.1f s into a wait of %.1f s\n", row.c_str(),
                        since(resumed) * 1000, since(waiting), kDeadlineMs / 1000.0);
            EXPECT_EQ(joined(after), joined(before));
            // (The wait began up to a paint delay before it showed.)
            if (w.ends) {
                EXPECT_LT(since(waiting) + 0.1, kDeadlineMs / 1000.0) << "the wait was over before the screen came back";
            }
            ASSERT_TRUE(s.t.wait_for(w.then, kDeadlineMs / 1000.0 + 2)) << s.t.screen();
            s.t.keys(w.key);
            EXPECT_EQ(s.line("EXIT="), "EXIT=0") << s.t.screen();
            s.expect_terminal_back("after the end");
        }
    }
}

TEST(JobControl, ExitSignalsDuringTheCompanionAreItsAndEndTheProgramWhenItEnds) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/js/c", "4m"));
    Installed app;
    // It writes down each signal it gets and ends a little later, so that
    // a program that ended at the signal, not with the companion, shows.
    std::string script = "D=$(dirname \"$0\")\n";
    for (const char* sig : {"INT", "TERM", "HUP", "QUIT"}) {
        script += std::string("trap 'echo ") + sig + " >> \"$D/got\"; sleep 0.3; exit 0' " + sig + "\n";
    }
    script += ": > \"$D/up\"\nwhile :; do sleep 0.05; done\n";
    struct Case {
        const char* what;
        int signal;       // sent to the program by another process; 0 for none
        const char* keys; // typed instead
        const char* got;  // by the companion
        const char* exit; // the program's end, as the shell shows it
    };
    const Case cases[] = {
        {"kill -INT", SIGINT, "", "INT\n", "EXIT=130"},
        {"kill -TERM", SIGTERM, "", "TERM\n", "EXIT=143"},
        {"kill -HUP", SIGHUP, "", "HUP\n", "EXIT=129"},
        {"kill -QUIT", SIGQUIT, "", "QUIT\n", "EXIT=131"},
        // The keyboard's are the companion's alone: the program goes on.
        {"Ctrl+C typed", 0, "C-c", "INT\n", "EXIT=0"},
        {"Ctrl+\\ typed", 0, "'C-\\'", "QUIT\n", "EXIT=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Companion comp(script);
        Shell s;
        s.start(env_for("C=/mnt/js/c", app, comp.bin.path + ":"), app, "; echo EXIT=$?");
        ASSERT_TRUE(main_screen(s.t)) << s.t.screen();
        const int program = s.program();
        ASSERT_GT(program, 0);
        s.t.keys("F4");
        ASSERT_TRUE(comp.made("up")) << s.t.screen();
        if (c.signal != 0) {
            ASSERT_EQ(kill(program, c.signal), 0);
        } else {
            s.t.keys(c.keys);
        }
        ASSERT_TRUE(comp.made("got")) << s.t.screen();
        pause_ms(50);
        EXPECT_EQ(read_text(comp.file("got")), c.got);
        // The companion is still at it: so is the program.
        EXPECT_EQ(kill(program, 0), 0);
        EXPECT_TRUE(s.line("EXIT=", 0.1).empty()) << "the program ended before the companion";
        if (c.signal == 0) {
            // Back on its screen after the companion, and ended by Esc.
            ASSERT_TRUE(main_screen(s.t)) << s.t.screen();
            s.t.keys("Escape");
        }
        EXPECT_EQ(s.line("EXIT="), c.exit) << s.t.screen();
        s.expect_terminal_back("after the end");
    }
}

TEST(JobControl, ACompanionThatStopsItselfStopsTheJobOrIsContinued) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/jt/c", "4m"));
    Installed app;
    const std::string script = "D=$(dirname \"$0\")\n: > \"$D/up\"\nkill -STOP $$\n: > \"$D/continued\"\n";
    struct Case {
        const char* what;
        bool job_control; // of the shell
    };
    // Under job control the job stops as the shell's own children would,
    // and fg goes on with both; without it nobody could continue the
    // companion but the program.
    const Case cases[] = {{"under job control", true}, {"without job control", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Companion comp(script);
        Shell s;
        if (!c.job_control) s.t.type_line("set +m");
        s.start(env_for("C=/mnt/jt/c", app, comp.bin.path + ":"), app, c.job_control ? "" : "; echo EXIT=$?");
        ASSERT_TRUE(main_screen(s.t)) << s.t.screen();
        s.t.keys("F4");
        ASSERT_TRUE(comp.made("up")) << s.t.screen();
        const auto t0 = Clock::now();
        if (c.job_control) {
            const double took = s.until_prompt(t0, true);
            std::printf("%-40s the shell's prompt %.0f ms after the companion began\n", c.what, took * 1000);
            ASSERT_GE(took, 0) << s.t.screen();
            EXPECT_FALSE(exists(comp.file("continued")));
            s.expect_terminal_back("stopped with the companion");
            s.fg();
        }
        ASSERT_TRUE(comp.made("continued")) << s.t.screen();
        if (!c.job_control) std::printf("%-40s continued %.0f ms after it began\n", c.what, since(t0) * 1000);
        ASSERT_TRUE(main_screen(s.t)) << s.t.screen();
        s.t.keys("Escape");
        EXPECT_EQ(s.line("EXIT="), "EXIT=0") << s.t.screen();
        s.expect_terminal_back("after the end");
    }
}

TEST(JobControl, TerminalModesACompanionTurnedOnAreResetAfterIt) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/jm/c", "4m"));
    Installed app;
    struct Mode {
        const char* what;
        const char* on;     // printed by the companion
        const char* format; // of the pane; "" for the paste alone
        const char* during; // while the companion runs
        const char* back;   // on the program's screen after it; "" where it is the program's own choice
        const char* after;  // once the program has ended
    };
    const Mode modes[] = {
        {"mouse reporting of clicks", "\\033[?1000h", "#{mouse_standard_flag}", "1", "0", "0"},
        {"mouse reporting of drags", "\\033[?1002h", "#{mouse_button_flag}", "1", "0", "0"},
        {"mouse reporting of all motion", "\\033[?1003h", "#{mouse_all_flag}", "1", "0", "0"},
        {"mouse positions in UTF-8", "\\033[?1005h", "#{mouse_utf8_flag}", "1", "0", "0"},
        {"mouse positions as SGR", "\\033[?1006h", "#{mouse_sgr_flag}", "1", "0", "0"},
        {"bracketed paste", "\\033[?2004h", "", "", "", ""},
        {"the alternate screen", "\\033[?1049h", "#{alternate_on}", "1", "1", "0"},
        {"a hidden cursor", "\\033[?25l", "#{cursor_flag}", "0", "", "1"},
        {"the application keypad", "\\033[?1h\\033=", "#{keypad_cursor_flag}", "1", "", "0"},
    };
    constexpr const char* kBracketed = "\x1b[200~P\x1b[201~";
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.what);
        const bool paste = std::string(m.on) == "\\033[?2004h";
        // It turns the mode on and ends on the first paste, which it keeps.
        Companion comp(std::string("D=$(dirname \"$0\")\nprintf '") + m.on +
                       "'\nsaved=$(stty -g)\nstty raw -echo\n: > \"$D/up\"\ndd bs=64 count=1 of=\"$D/pasted\" 2>/dev/null\n"
                       "stty \"$saved\"\n");
        // The program straight in the pane with nothing between that sets
        // modes, and after it a paste read as it comes.
        Tmux t("sh -c " + shell_quote("echo BEFORE-PROGRAM; env " + env_for("C=/mnt/jm/c", app, comp.bin.path + ":") +
                                       " " + shell_quote(app.exe) + "; echo EXIT=$?; stty raw -echo; dd bs=64 count=1 of=" +
                                       shell_quote(comp.file("after")) + " 2>/dev/null"));
        ASSERT_TRUE(main_screen(t)) << t.screen();
        t.keys("F4");
        ASSERT_TRUE(comp.made("up")) << t.screen();
        pause_ms(100); // the companion at its read
        const auto expect_mode = [&](const char* value, const char* when) {
            if (*m.format != '\0' && *value != '\0') {
                EXPECT_EQ(t.display(m.format), value) << when;
            }
        };
        expect_mode(m.during, "while the companion runs: it could not turn the mode on");
        t.paste("P");
        ASSERT_TRUE(comp.made("pasted")) << t.screen();
        pause_ms(50);
        EXPECT_EQ(read_text(comp.file("pasted")), paste ? kBracketed : "P") << "the companion's paste";
        ASSERT_TRUE(main_screen(t)) << t.screen();
        expect_mode(m.back, "back on the program's screen");
        t.keys("Escape");
        ASSERT_TRUE(t.wait_for("EXIT=0", 5)) << t.screen();
        expect_mode(m.after, "after the end");
        EXPECT_TRUE(t.wait_for("BEFORE-PROGRAM", 1)) << "the screen before the program is back\n" << t.screen();
        pause_ms(100); // the reader at its read
        t.paste("P");
        ASSERT_TRUE(comp.made("after")) << t.screen();
        pause_ms(50);
        EXPECT_EQ(read_text(comp.file("after")), "P") << "a paste after the end";
    }
}

TEST(JobControl, ACtrlZByteFromAPipeOrAFileIsJustAByte) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/jz/c", "4m"));
    Installed app;
    TempDir dir;
    const std::string keys = dir.path + "/keys";
    write_text(keys, "\x1a\x1b"); // Ctrl+Z, then Esc to leave
    struct Case {
        const char* what;
        std::string before, after; // around the program on the command line
    };
    const Case cases[] = {
        {"from a pipe", "printf '\\032\\033' | ", ""},
        {"from a file", "", " < " + shell_quote(keys)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shell s;
        s.t.type_line("clear; echo BEFORE");
        ASSERT_TRUE(s.t.wait_for("BEFORE", 3));
        s.t.type_line(c.before + "env " + env_for("C=/mnt/jz/c", app) + " " + shell_quote(app.exe) + c.after +
                      "; echo EXIT=$?");
        // Not stopped (148 and "Stopped" from the shell): read, and ended by the Esc after it.
        EXPECT_EQ(s.line("EXIT="), "EXIT=0") << s.t.screen();
        EXPECT_EQ(s.t.screen().find("Stopped"), std::string::npos) << s.t.screen();
        s.expect_terminal_back("after the end");
    }
}
