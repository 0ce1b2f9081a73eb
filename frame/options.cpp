#include "frame/options.h"

#include <charconv>

namespace vm {

namespace {

constexpr std::string_view kUsage =
    R"(Usage: volmeter [/A] [/C] [/M] [/Gext] [range] [path...]
       volmeter --json | --csv [range] [path...]
       volmeter --prometheus FILE [range] [path...]
       volmeter --check [--warn PCT] [--crit PCT] [--days N] [range] [path...]
       volmeter --history [PATH]

A full-screen disk space meter: every drive of a range on one 80 x 25 screen,
with a drive list, a bar chart, a percentage scale, totals and the details of
the selected drive. Drive letters stand for mounted filesystems: C: is the one
holding /, D:, E:, ... the others in the order of their mount points.

Switches and arguments:
  /A            survey, append the screen to the store file and exit, without
                a key (for cron and scripts)
  /C            colour without bright backgrounds
  /M            monochrome (also chosen for NO_COLOR or a terminal without colour)
  /Gext         read the configuration file VOLMETER.ext instead of VOLMETER.CFG
  range         the drives to survey, e.g. C-F, d-e or E (default C: to the
                last drive)
  path          an existing file or directory, e.g. /mnt/usb or .: the drive
                holding it is selected, and the range widens to include it

Output for scripts and monitoring (no terminal is taken):
  --json        the drives as one JSON document on standard output
  --csv         the drives as CSV, a header line first
  --prometheus FILE
                the drives in the Prometheus text format, for node_exporter's
                textfile collector; FILE is replaced whole
  --check       one line in the monitoring-plugins convention, exit 0 OK,
                1 WARNING, 2 CRITICAL, 3 UNKNOWN
  --warn PCT    --check: warn from PCT percent of a drive in use (default 80)
  --crit PCT    --check: critical from PCT percent in use (default 90)
  --days N      --check: warn when a drive is full in fewer than N days
  --history [PATH]
                the samples kept of the filesystem holding PATH (or of one
                mounted there before), else of every drive of the range, as
                JSON lines, oldest first
  --state DIR   keep the store, the sample log and the history in DIR
  -h, --help, /?  this text
  -V, --version   the version

Environment:
  VOLMETER_DRIVES   letters given by hand, e.g. 'C=/;D=/home;E=/mnt/usb'
  VOLMETER_TIMEOUT  milliseconds a drive may take to answer (default 2000,
                    at least 100); a drive that does not answer is not ready
  VOLMETER_STATE    the state folder, as --state
  NO_COLOR          monochrome screen
  PATH              where VOLMETER.CFG and VOLMETER.HLP are looked for

Keys: arrows, Home, End or a letter select a drive; Left and Right sort;
F1 help, F2 range, F3 store, F4 companion, F5 survey afresh, F6 history;
Enter or Esc leave; Ctrl+Z suspends.

Files:
  VOLMETER.CFG  configuration: along PATH, in the current directory, then in
                $XDG_CONFIG_HOME/volmeter/ (~/.config/volmeter/)
  VOLMETER.HLP  help: along PATH, in the current directory, beside the
                program or in ../share/volmeter/ beside it
The state folder holds what the program writes and reads back: an
installed copy (in a bin/ folder with ../share/volmeter) uses
$XDG_STATE_HOME/volmeter/ (~/.local/state/volmeter/), also for root; a copy
in its build folder the folder beside it (the user's state folder when
that cannot be written); --state or VOLMETER_STATE name another.
  VOLMETER.dat  the stored screens (CP437 text, CR LF)
  VOLMETER.jsonl  one JSON line per drive and store (the sample log)
  VOLMETER.db   the history of the filesystems, made from the sample log
Files owned by another user, or in a folder others may write, are not used.

Exit codes: 0 done, 1 nothing stored (or an output file could not be
written), 2 bad command line or setting, 3 stored with drives left out,
128+n after signal n. --check: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
)";

bool parse_percent(std::string_view text, int& out) {
    if (!text.empty() && text.back() == '%') text.remove_suffix(1);
    int v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc{} || p != text.data() + text.size() || v < 0 || v > 100) return false;
    out = v;
    return true;
}

bool parse_days(std::string_view text, int& out) {
    int v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc{} || p != text.data() + text.size() || v < 1 || v > 36500) return false;
    out = v;
    return true;
}

// /A, /C and /M, in either case: what nothing else on a command line means.
bool is_design_switch(std::string_view arg) {
    return arg.size() == 2 && arg[0] == '/' && ((arg[1] & ~0x20) == 'A' || (arg[1] & ~0x20) == 'C' || (arg[1] & ~0x20) == 'M');
}

} // namespace

std::string_view usage_text() { return kUsage; }

std::string_view version_line() { return "VOLMETER 1.01"; }

int parse_options(const std::vector<std::string>& arguments, const PathDriveLookup& drive_of, Options& out,
                  std::string& error) {
    out = Options{};
    using Action = Options::Action;
    bool output_chosen = false;
    bool check_values = false;
    bool only_operands = false; // after "--"
    bool wants_version = false;
    const auto refuse = [&](const std::string& why) {
        error = why;
        return 2;
    };
    Action output = Action::screen;
    std::vector<std::string> operands; // paths or the design's arguments, in order
    std::string history_path;
    const auto choose = [&](Action a) {
        if (output_chosen && output != a) return false;
        output = a;
        output_chosen = true;
        return true;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (!only_operands && arg.size() > 2 && arg.starts_with("--")) {
            const std::size_t eq = arg.find('=');
            const std::string name = arg.substr(0, eq);
            const bool inline_value = eq != std::string::npos;
            const auto value = [&](std::string& v) {
                if (inline_value) {
                    v = arg.substr(eq + 1);
                    return true;
                }
                if (i + 1 >= arguments.size()) return false;
                v = arguments[++i];
                return true;
            };
            std::string v;
            if (name == "--help" && !inline_value) {
                out.action = Action::help;
            } else if (name == "--version" && !inline_value) {
                wants_version = true;
            } else if ((name == "--json" || name == "--csv" || name == "--check") && !inline_value) {
                const Action a = name == "--json" ? Action::json : name == "--csv" ? Action::csv : Action::check;
                if (!choose(a)) return refuse(name + " does not go with another output option");
            } else if (name == "--prometheus") {
                if (!value(v) || v.empty()) return refuse("--prometheus needs a file name");
                if (!choose(Action::prometheus)) return refuse(name + " does not go with another output option");
                out.prometheus_file = v;
            } else if (name == "--warn" || name == "--crit") {
                int pct = 0;
                if (!value(v) || !parse_percent(v, pct)) {
                    return refuse(name + ": \"" + v + "\" is not a percentage from 0 to 100");
                }
                (name == "--warn" ? out.warn_percent : out.crit_percent) = pct;
                check_values = true;
            } else if (name == "--state") {
                if (!value(v) || v.empty()) return refuse("--state needs a folder");
                out.state_dir = v;
            } else if (name == "--history") {
                if (!choose(Action::history)) return refuse(name + " does not go with another output option");
                // PATH is optional: the next argument, unless it is an option.
                if (inline_value) {
                    if (arg.size() == eq + 1) return refuse("--history= needs a path");
                    history_path = arg.substr(eq + 1);
                } else if (i + 1 < arguments.size() && !arguments[i + 1].empty() && arguments[i + 1][0] != '-' &&
                           !is_design_switch(arguments[i + 1])) {
                    history_path = arguments[++i];
                }
            } else if (name == "--days") {
                if (!value(v) || !parse_days(v, out.days)) return refuse("--days: \"" + v + "\" is not a number of days from 1 to 36500");
                check_values = true;
            } else {
                return refuse("unknown option " + name + " (volmeter --help lists them)");
            }
            continue;
        }
        if (!only_operands && arg == "--") {
            only_operands = true;
            continue;
        }
        if (!only_operands && (arg == "-h" || arg == "/?")) {
            out.action = Action::help;
            continue;
        }
        if (!only_operands && arg == "-V") {
            wants_version = true;
            continue;
        }
        operands.push_back(arg);
    }
    // An existing file or directory is a path, whatever it looks like;
    // the design's own switches /A, /C and /M are never asked about.
    std::vector<std::string> asked;
    for (const std::string& arg : operands) {
        if (!arg.empty() && !is_design_switch(arg)) asked.push_back(arg);
    }
    if (!history_path.empty()) asked.push_back(history_path); // asked with the rest, last
    std::vector<int> drives = asked.empty() ? std::vector<int>{} : drive_of(asked);
    if (!history_path.empty()) {
        const int drive = drives.size() == asked.size() ? drives.back() : 0;
        if (drive == -2) return refuse(history_path + ": its filesystem did not answer");
        if (drive == -1) return refuse(history_path + ": no drive letter stands for the filesystem that holds it");
        out.history_path = history_path;
        out.history_drive = drive;
        drives.resize(asked.size() - 1);
    }
    std::size_t next = 0;
    for (const std::string& arg : operands) {
        const bool was_asked = !arg.empty() && !is_design_switch(arg);
        const int drive = was_asked && next < drives.size() ? drives[next] : 0;
        if (was_asked) ++next;
        if (drive > 0) {
            out.path_drives.push_back(drive);
        } else if (drive == -2) {
            return refuse(arg + ": its filesystem did not answer");
        } else if (drive < 0) {
            return refuse(arg + ": no drive letter stands for the filesystem that holds it");
        } else {
            out.design_arguments.push_back(arg);
        }
    }
    // Help wins over everything, the version over any other action.
    if (out.action == Action::help) return 0;
    if (wants_version) {
        out.action = Action::version;
        return 0;
    }
    out.action = output;
    if (check_values && out.action != Action::check) return refuse("--warn, --crit and --days go with --check only");
    if (out.warn_percent >= 0 && out.crit_percent >= 0 && out.warn_percent > out.crit_percent) {
        return refuse("--warn " + std::to_string(out.warn_percent) + " is above --crit " + std::to_string(out.crit_percent));
    }
    return 0;
}

} // namespace vm
