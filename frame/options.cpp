/*
 * Turns the argument list into an Options, or into a one-line reason and the code 2. parse_options
 * goes through the arguments once, storing option values and setting the operands aside. It then
 * asks the lookup about the operands in a single call and sorts each into a filesystem path or an
 * argument left for the design's switches and ranges. Rules about options that need one another
 * are checked last, so their order on the command line does not matter. A refusal can leave the
 * Options partly filled, so its contents count only after 0.
 */
#include "frame/options.h"

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstring>

namespace vm {

namespace {

// Nothing ties this text to the parser: the options, ranges and limits told here are checked by
// separate code below, so a change to either has to be made in both.
constexpr std::string_view kUsage =
    R"(Usage: volmeter [/A] [/C] [/M] [/Gext] [range] [path...]
       volmeter --json | --csv [range] [path...]
       volmeter --prometheus FILE [range] [path...]
       volmeter --check [--warn PCT] [--crit PCT] [--days N] [range] [path...]
       volmeter --history [PATH]
       volmeter --from URL [--token-file FILE] [--host REGEX] [--mount REGEX] ...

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
  -t SECONDS    how long a drive may take to answer (as VOLMETER_TIMEOUT)
  --bytes       the plain table (standard output not a terminal, no other
                output chosen) in exact bytes instead of df -h's sizes
  --history [PATH]
                the samples kept of the filesystem holding PATH (or of one
                mounted there before), else of every drive of the range, as
                JSON lines, oldest first
  --state DIR   keep the store, the sample log and the history in DIR

A fleet from Prometheus (the screen and every output above):
  --from URL    the filesystems of every host a Prometheus server at URL
                (http or https) scrapes with node_exporter, instead of this
                machine's; named host:mount
  --token-file FILE
                a bearer token for the server, from a file of the user's own
                that others may not read (else ~/.netrc, where it names the
                server)
  --host REGEX  only the hosts whose name or instance REGEX matches
  --mount REGEX only the mount points REGEX matches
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

// One "%" at the end is dropped, then the whole rest must be a number: "85%" gives 85, while
// "8.5", "85%%" and a bare "%" fail. out is written on success alone.
bool parse_percent(std::string_view text, int& out) {
    if (!text.empty() && text.back() == '%') text.remove_suffix(1);
    int v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc{} || p != text.data() + text.size() || v < 0 || v > 100) return false;
    out = v;
    return true;
}

// from_chars stops at the first character that is no digit, so comparing p with the end refuses
// "7d"; zero and numbers too large for an int fail as well.
bool parse_days(std::string_view text, int& out) {
    int v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc{} || p != text.data() + text.size() || v < 1 || v > 36500) return false;
    out = v;
    return true;
}

// /A, /C and /M, in either case: what nothing else on a command line means.
// An argument that can only be meant as a path: one with a "/" past a
// switch's first character, or one that starts as relative paths and home
// folders do. Such an argument that does not exist is an error, not a
// drive range or a switch (df answers "No such file or directory").
bool names_a_path(std::string_view arg) {
    if (arg.starts_with(".") || arg.starts_with("~")) return true;
    // The search starts at 1 so that a switch's own slash does not count: "/mnt/usb" and "usb/x"
    // are paths here, "/Gext" goes on to the tests below.
    if (arg.find('/', 1) != std::string_view::npos) return true;
    if (arg.size() < 2 || arg[0] != '/') return false;
    // The design's switches: /A, /C and /M (what follows their letter is
    // ignored, as in /Abc), /G with an extension, /? and any other "/x".
    const char c = static_cast<char>(arg[1] & ~0x20);
    // A slash and one character is left to the switches, so "/x" is later refused as an unknown
    // switch and not as a missing file.
    if (arg.size() == 2) return false;
    if (c == 'A' || c == 'C' || c == 'M') {
        // Letters alone may trail the switch: "/Abc" is still /A, but "/A1" or "/M-old" is taken
        // as a path.
        return !std::all_of(arg.begin() + 2, arg.end(), [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); });
    }
    // Five characters are the slash, the G and up to three of extension, so "/Gext" is a switch
    // while "/Gabcd" and "/home" are paths.
    return !(c == 'G' && arg.size() <= 5);
}

// Exactly two characters, unlike names_a_path: "/Abc" and "/Gext" are not covered and are
// therefore looked up as files first. Clearing bit 0x20 folds lower case onto upper.
bool is_design_switch(std::string_view arg) {
    return arg.size() == 2 && arg[0] == '/' && ((arg[1] & ~0x20) == 'A' || (arg[1] & ~0x20) == 'C' || (arg[1] & ~0x20) == 'M');
}

} // namespace

std::string_view usage_text() { return kUsage; }

std::string_view version_line() { return "VOLMETER 1.01"; }

int parse_options(const std::vector<std::string>& arguments, const PathDriveLookup& drive_of, Options& out,
                  std::string& error) {
    // Starts from the defaults, so nothing from an earlier call remains and -1 still means that a
    // value was not given.
    out = Options{};
    using Action = Options::Action;
    bool output_chosen = false;
    bool check_values = false;
    bool only_operands = false; // after "--"
    bool wants_version = false;
    bool fleet_values = false; // --token-file, --host, --mount
    const auto refuse = [&](const std::string& why) {
        error = why;
        return 2;
    };
    Action output = Action::screen;
    std::vector<std::string> operands; // paths or the design's arguments, in order
    std::string history_path;
    // The same output twice is accepted, two different ones are not: "--csv --csv" passes, "--csv
    // --json" fails.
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
            // An inline value wins even when empty, as in "--state=", which the caller then
            // refuses. Otherwise the next argument is taken whatever it begins with, which lets
            // "--prometheus -" through. False means that the arguments ran out.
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
            static constexpr std::string_view kFlags[] = {"--help", "--version", "--json", "--csv", "--check", "--bytes"};
            // name no longer holds the value, so without this test "--json=x" would pass as
            // "--json".
            if (inline_value && std::find(std::begin(kFlags), std::end(kFlags), name) != std::end(kFlags)) {
                return refuse(name + " takes no value");
            }
            if (name == "--help") {
                // The scan goes on after this, so a bad option later in the line is still refused.
                out.action = Action::help;
            } else if (name == "--version") {
                // Kept out of out.action, where it could overwrite a --help given earlier.
                wants_version = true;
            } else if (name == "--bytes") {
                out.bytes = true;
            } else if (name == "--json" || name == "--csv" || name == "--check") {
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
                // Only noted here, because --check may still follow.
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
                    // Taking a word here keeps it out of the operands: "--history /mnt" names a
                    // path, but in "--history /A" the switch stays an operand and no path is set.
                    history_path = arguments[++i];
                }
            } else if (name == "--from" || name == "--token-file" || name == "--host" || name == "--mount") {
                if (!value(v) || v.empty()) {
                    return refuse(name + (name == "--from" ? " needs a URL" : name == "--token-file" ? " needs a file name" : " needs a pattern"));
                }
                Source& s = out.source;
                (name == "--from" ? s.url : name == "--token-file" ? s.token_file : name == "--host" ? s.host_regex : s.mount_regex) = v;
                // These three mean nothing without a URL, which may come later, so the check waits
                // until the scan is done.
                if (name != "--from") fleet_values = true;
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
        // check_disk's habits: its time-out is ours; its thresholds count
        // free space, ours the share in use, so they are refused by name.
        if (!only_operands && arg.starts_with("-t")) {
            // Both "-t30" and "-t 30" work. With nothing after "-t" the value is empty and
            // refused, and "-total" fails because "otal" is no number.
            const std::string v = arg.size() > 2 ? arg.substr(2) : i + 1 < arguments.size() ? arguments[++i] : std::string();
            int seconds = 0;
            const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
            if (v.empty() || ec != std::errc{} || p != v.data() + v.size() || seconds < 1 || seconds > 3600) {
                return refuse("-t: \"" + v + "\" is not a number of seconds from 1 to 3600");
            }
            out.timeout_ms = seconds * 1000;
            continue;
        }
        if (!only_operands && (arg.starts_with("-w") || arg.starts_with("-c"))) {
            return refuse(arg.substr(0, 2) + " is check_disk's threshold of free space; volmeter --check takes " +
                          (arg[1] == 'w' ? "--warn" : "--crit") + " PCT, the share in use");
        }
        // A range never starts with "-": a one-dash word is an option, and
        // one this program does not know is refused (df's "-a" is no range).
        if (!only_operands && arg.size() >= 2 && arg[0] == '-') {
            return refuse("unknown option " + arg + " (volmeter --help lists them)");
        }
        operands.push_back(arg);
    }
    // An existing file or directory is a path, whatever it looks like;
    // the design's own switches /A, /C and /M are never asked about.
    std::vector<std::string> asked;
    for (const std::string& arg : operands) {
        // The same test decides in the last loop which operand owns an answer; if the two
        // differed, answers would go to the wrong arguments.
        if (!arg.empty() && !is_design_switch(arg)) asked.push_back(arg);
    }
    if (!history_path.empty()) asked.push_back(history_path); // asked with the rest, last
    // A fleet's filesystems are none of this machine's: its paths name nothing there.
    if (!out.source.url.empty()) {
        if (!history_path.empty()) return refuse("--history PATH names this machine's filesystem, not one of --from");
        for (const std::string& arg : asked) {
            // The words that pass, such as "C-F", are left as ranges, without a lookup.
            if (names_a_path(arg)) return refuse(arg + ": a path of this machine; with --from, --host and --mount choose");
        }
        // With nothing asked, every operand gets the default absent answer below and ends as a
        // design argument or an unknown switch.
        asked.clear();
    }
    std::vector<PathAnswer> found = asked.empty() ? std::vector<PathAnswer>{} : drive_of(asked);
    if (!history_path.empty()) {
        // The last answer belongs to the history path only when the counts match; otherwise it is
        // treated as absent.
        const PathAnswer answer = found.size() == asked.size() ? found.back() : PathAnswer{};
        if (answer.kind == PathAnswer::Kind::no_answer) return refuse(history_path + ": its filesystem did not answer");
        out.history_path = history_path;
        // Left empty for an absent path, which tells run_report to look for a mount point of the
        // past.
        if (answer.kind == PathAnswer::Kind::found) out.history_mount = answer.mount;
        // Drops the history answer from the end, so what remains lines up with the operands; had
        // the lookup given too few, absent answers fill the gap.
        found.resize(asked.size() - 1);
    }
    std::size_t next = 0;
    for (const std::string& arg : operands) {
        const bool was_asked = !arg.empty() && !is_design_switch(arg);
        // next counts asked operands only: for "/A . E" the first answer goes to "." and the
        // second to "E", while "/A" keeps the default absent.
        const PathAnswer answer = was_asked && next < found.size() ? found[next] : PathAnswer{};
        if (was_asked) ++next;
        if (answer.kind == PathAnswer::Kind::found) {
            out.paths.push_back(PathFilesystem{arg, answer.letter, answer.mount});
            // Letter 0 means none: such a filesystem is in paths alone.
            if (answer.letter > 0) out.path_drives.push_back(answer.letter);
        } else if (answer.kind == PathAnswer::Kind::no_answer) {
            return refuse(arg + ": its filesystem did not answer");
        } else if (was_asked && names_a_path(arg)) {
            // A lookup that reports absent without an errno is worded as ENOENT, so the message
            // still gives a reason.
            return refuse(arg + ": " + std::string(std::strerror(answer.error != 0 ? answer.error : ENOENT)));
        } else if (arg.size() == 2 && arg[0] == '/' && !is_design_switch(arg) && arg[1] != '?' && (arg[1] & ~0x20) != 'G') {
            // Refuses a one-character switch such as "/x"; "/G" passes on, and so does "/?" when
            // it comes after "--".
            return refuse("unknown switch " + arg + " (volmeter --help lists them)");
        } else {
            // Words that name nothing on disk and do not look like paths, such as "C-F", along
            // with the switches, whose meaning is not checked here.
            out.design_arguments.push_back(arg);
        }
    }
    // Help wins over everything, the version over any other action.
    if (out.action == Action::help) return 0;
    // Only reached when the scan and the lookups refused nothing, so "--version ./missing" still
    // returns 2 if that path is absent.
    if (wants_version) {
        out.action = Action::version;
        return 0;
    }
    // Help and version have returned by now, so this cannot overwrite them.
    out.action = output;
    if (check_values && out.action != Action::check) return refuse("--warn, --crit and --days go with --check only");
    if (fleet_values && out.source.url.empty()) return refuse("--token-file, --host and --mount go with --from only");
    if (!out.source.url.empty() && (out.action == Action::prometheus || out.action == Action::history)) {
        return refuse(std::string(out.action == Action::prometheus ? "--prometheus" : "--history") +
                      " writes or reads this machine's own; it does not go with --from");
    }
    // Compared only when both are given, and equal values pass. "--warn 95" alone gets through
    // here; run_report then checks it against the configured critical threshold.
    if (out.warn_percent >= 0 && out.crit_percent >= 0 && out.warn_percent > out.crit_percent) {
        return refuse("--warn " + std::to_string(out.warn_percent) + " is above --crit " + std::to_string(out.crit_percent));
    }
    return 0;
}

} // namespace vm
