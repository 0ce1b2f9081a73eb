// The Linux side of the command line: options, paths, and what is left to
// the design's switches and ranges.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "frame/options.h"

namespace vm {
namespace {

using Action = Options::Action;

// Paths that exist in this table: /mnt/usb on E:, . on C:, /proc on a
// filesystem without a letter (letter 0), /mnt/nfs that does not answer
// (-2), /root/x that may not be looked at (-13).
std::vector<PathAnswer> lookup(const std::vector<std::string>& args) {
    // The int of a pair carries three meanings at once: a letter number from 1 up (5 is E), 0 for
    // a filesystem without a letter, and a negative value for a failure. The mount may differ from
    // the key, as with /home/ann/photos, which lies on /home. The map is static and const, so all
    // rows of the tests share it unchanged.
    static const std::map<std::string, std::pair<int, std::string>> known = {
        {"/mnt/usb", {5, "/mnt/usb"}}, {".", {3, "/"}}, {"/home/ann/photos", {4, "/home"}}, {"E", {5, "/mnt/usb"}},
        {"/proc", {0, "/proc"}}, {"/mnt/nfs", {-2, ""}}, {"/root/x", {-13, ""}}};
    std::vector<PathAnswer> found;
    // One answer goes out for each argument, in the same order, so a caller can match answers to
    // arguments by position. Unknown names get an entry too, and a repeated argument gets a
    // repeated answer.
    for (const auto& arg : args) {
        PathAnswer a;
        const auto it = known.find(arg);
        if (it == known.end()) {
            // A name outside the table counts as not there. The kind keeps its default and the
            // errno alone tells the reason; /nonexistent and ./gone take this way.
            a.error = ENOENT;
        } else if (it->second.first == -2) {
            // This value has to be tested before the general negative case. Negated as an errno,
            // -2 would become 2, which is ENOENT on Linux, and /mnt/nfs would be reported as
            // missing instead of as not answering.
            a.kind = PathAnswer::Kind::no_answer;
        } else if (it->second.first < 0) {
            // The table holds the errno negated: -13 gives 13, EACCES, and that becomes the
            // "Permission denied" expected for /root/x.
            a.error = -it->second.first;
        } else {
            a.kind = PathAnswer::Kind::found;
            // Letter 0 is passed on as a found path too. The mount beside it is what lets
            // --history /proc work although no drive letter belongs to it.
            a.letter = it->second.first;
            a.mount = it->second.second;
        }
        found.push_back(a);
    }
    return found;
}

// The rows also fix which option wins: help beats --version, and --version beats --json. The same
// output option twice is accepted. Limits may come before --check, and a warn equal to crit is
// allowed, since a warn above crit is what gets refused.
TEST(OptionsTest, CommandLinesThatCanBeCarriedOut) {
    // A row may stop early, because the fields it leaves out take the defaults given here. For the
    // three numbers -1 means the option was not given. The fields are positional, so a row that
    // sets state or history has to write out the empty prometheus name and the three -1 before it.
    struct Case {
        std::vector<std::string> args;
        Action action;
        std::vector<std::string> design;
        std::vector<int> paths;
        std::string prometheus = {};
        int warn = -1, crit = -1, days = -1;
        std::string state = {}, history = {}, history_mount = {};
    } cases[] = {
        {{}, Action::screen, {}, {}},
        {{"/A", "c-f", "/m"}, Action::screen, {"/A", "c-f", "/m"}, {}},
        {{"/mnt/usb", "C-D"}, Action::screen, {"C-D"}, {5}},
        {{".", "/home/ann/photos"}, Action::screen, {}, {3, 4}},
        {{"/proc", "."}, Action::screen, {}, {3}}, // a path on a filesystem without a letter
        {{"/G", "/Gxyz", "/c", "/"}, Action::screen, {"/G", "/Gxyz", "/c", "/"}, {}}, // switches, not paths
        {{"E"}, Action::screen, {}, {5}}, // an existing file named E is a path
        {{"--", "--json"}, Action::screen, {"--json"}, {}},
        {{"--help"}, Action::help, {}, {}},
        {{"/A", "-h"}, Action::help, {"/A"}, {}},
        {{"/?"}, Action::help, {}, {}},
        {{"--version", "--help"}, Action::help, {}, {}},
        {{"-V", "--json"}, Action::version, {}, {}},
        {{"--version"}, Action::version, {}, {}},
        {{"--json", "C-E", "/mnt/usb"}, Action::json, {"C-E"}, {5}},
        {{"--csv"}, Action::csv, {}, {}},
        {{"--csv", "--csv"}, Action::csv, {}, {}},
        {{"--prometheus", "/var/lib/node/volmeter.prom"}, Action::prometheus, {}, {}, "/var/lib/node/volmeter.prom"},
        {{"--prometheus=out.prom", "D"}, Action::prometheus, {"D"}, {}, "out.prom"},
        {{"--check"}, Action::check, {}, {}},
        {{"--check", "--warn", "70", "--crit=95%", "--days", "14"}, Action::check, {}, {}, {}, 70, 95, 14},
        {{"--warn", "90", "--crit", "90", "--check"}, Action::check, {}, {}, {}, 90, 90},
        {{"--check", "-t", "5", "-t7"}, Action::check, {}, {}},
        {{"/Abc", "/Gxyz", "/G"}, Action::screen, {"/Abc", "/Gxyz", "/G"}, {}},
        {{"/A", "--state", "/var/lib/volmeter"}, Action::screen, {"/A"}, {}, {}, -1, -1, -1, "/var/lib/volmeter"},
        {{"--state=st", "--json"}, Action::json, {}, {}, {}, -1, -1, -1, "st"},
        // --history's PATH is optional: the next argument, unless an option
        // or a switch; one that does not exist names a mount point of the past.
        {{"--history"}, Action::history, {}, {}},
        {{"--history", "/mnt/usb"}, Action::history, {}, {}, {}, -1, -1, -1, {}, "/mnt/usb", "/mnt/usb"},
        {{"--history=/mnt/gone"}, Action::history, {}, {}, {}, -1, -1, -1, {}, "/mnt/gone", ""},
        {{"--history", "/proc"}, Action::history, {}, {}, {}, -1, -1, -1, {}, "/proc", "/proc"}, // no letter, still a filesystem
        {{"--history", "--state", "s", "C-D"}, Action::history, {"C-D"}, {}, {}, -1, -1, -1, "s"},
        {{"--history", "/A"}, Action::history, {"/A"}, {}},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        // A fresh Options for each row, so that no value of an earlier command line can make a
        // later row pass.
        Options o;
        std::string error;
        // Fatal on purpose: after a refusal the fields compared below would say nothing about the
        // row. It also ends the whole test, so the rows after a failing one are not tried.
        ASSERT_EQ(parse_options(c.args, lookup, o, error), 0) << joined << error;
        EXPECT_EQ(o.action, c.action) << joined;
        EXPECT_EQ(o.design_arguments, c.design) << joined;
        // A filesystem without a letter adds nothing to this list: "/proc ." gives {3}, not {0,
        // 3}. The order is that of the arguments, as ". /home/ann/photos" gives {3, 4}.
        EXPECT_EQ(o.path_drives, c.paths) << joined;
        // Each recorded path must name its mount, because for letter 0 the letter cannot tell
        // which filesystem is meant. Rows without paths pass through this loop untouched.
        for (const PathFilesystem& p : o.paths) EXPECT_FALSE(p.mount.empty()) << joined;
        EXPECT_EQ(o.prometheus_file, c.prometheus) << joined;
        EXPECT_EQ(o.warn_percent, c.warn) << joined;
        EXPECT_EQ(o.crit_percent, c.crit) << joined;
        EXPECT_EQ(o.days, c.days) << joined;
        EXPECT_EQ(o.state_dir, c.state) << joined;
        EXPECT_EQ(o.history_path, c.history) << joined;
        // The path as typed and the mount found for it are kept apart. For /mnt/gone the lookup
        // answers ENOENT, yet the command line is accepted with the typed path and an empty mount.
        // The same missing path without --history would be refused.
        EXPECT_EQ(o.history_mount, c.history_mount) << joined;
    }
}

// The expected texts show which reading of an argument was chosen: "/X" is taken as a switch,
// "/nonexistent" as a path, and "-E" as an option although E alone could be a file or a drive. An
// option whose value is missing at the end of the line is treated like one with an empty value,
// hence the \"\" in the message for --warn.
TEST(OptionsTest, CommandLinesThatAreRefusedSayWhy) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--colour"}, "unknown option --colour"},
        {{"/A", "--json=yes"}, "--json takes no value"},
        // One-dash words are options, never ranges; check_disk's habits.
        {{"-E"}, "unknown option -E"},
        {{"-a"}, "unknown option -a"},
        {{"--check", "-json"}, "unknown option -json"},
        {{"--check", "-w", "80"}, "-w is check_disk's threshold of free space; volmeter --check takes --warn PCT"},
        {{"--check", "-c", "90"}, "-c is check_disk's threshold of free space; volmeter --check takes --crit PCT"},
        {{"-t", "0"}, "-t: \"0\" is not a number of seconds"},
        {{"/X"}, "unknown switch /X"},
        {{"--json", "--csv"}, "--csv does not go with another output option"},
        {{"--check", "--prometheus", "x.prom"}, "--prometheus does not go with another output option"},
        {{"--prometheus"}, "--prometheus needs a file name"},
        {{"--prometheus="}, "--prometheus needs a file name"},
        {{"--check", "--warn", "eighty"}, "--warn: \"eighty\" is not a percentage"},
        {{"--check", "--crit", "101"}, "--crit: \"101\" is not a percentage"},
        {{"--check", "--warn"}, "--warn: \"\" is not a percentage"},
        {{"--check", "--days", "0"}, "--days: \"0\" is not a number of days"},
        {{"--check", "--warn", "95", "--crit", "90"}, "--warn 95 is above --crit 90"},
        {{"--json", "--warn", "50"}, "--warn, --crit and --days go with --check only"},
        {{"/mnt/nfs"}, "/mnt/nfs: its filesystem did not answer"},
        // Paths that are not there, as df says it; not ranges or switches.
        {{"--json", "/nonexistent"}, "/nonexistent: No such file or directory"},
        {{"./gone"}, "./gone: No such file or directory"},
        {{"~/gone"}, "~/gone: No such file or directory"},
        {{"photos/2026"}, "photos/2026: No such file or directory"},
        {{"/root/x"}, "/root/x: Permission denied"},
        {{"--state"}, "--state needs a folder"},
        {{"--json", "--history"}, "--history does not go with another output option"},
        {{"--history=/mnt/nfs"}, "/mnt/nfs: its filesystem did not answer"},
        // The fleet's options: a source first; this machine's paths and files do not go with it.
        {{"--host", "web"}, "--token-file, --host and --mount go with --from only"},
        {{"--json", "--mount=/var", "--token-file", "t"}, "--token-file, --host and --mount go with --from only"},
        {{"--from"}, "--from needs a URL"},
        {{"--from="}, "--from needs a URL"},
        {{"--from", "http://p:9090", "--host"}, "--host needs a pattern"},
        {{"--from", "http://p:9090", "--token-file="}, "--token-file needs a file name"},
        {{"--from", "http://p:9090", "/mnt/usb"}, "/mnt/usb: a path of this machine; with --from, --host and --mount choose"},
        {{"--from", "http://p:9090", "--prometheus", "x.prom"}, "--prometheus writes or reads this machine's own"},
        {{"--from", "http://p:9090", "--history"}, "--history writes or reads this machine's own"},
        {{"--from", "http://p:9090", "--history", "/mnt/usb"}, "--history PATH names this machine's filesystem"},
    };
    for (const auto& c : cases) {
        Options o;
        std::string error;
        // A refusal returns 2. This check is not fatal, unlike the one for accepted lines, so one
        // run lists all the rows that fail.
        EXPECT_EQ(parse_options(c.args, lookup, o, error), 2) << c.says;
        // A substring is enough, so a row gives the telling part of the message and the text
        // around it may change without touching the table.
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // The message must stay on one line and must not bring its own line end either.
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
    }
}

// One command line mixes the two ways to give a value, as the next argument and after an equals
// sign, and both have to reach the source record.
TEST(OptionsTest, TheFleetsSourceIsARecordOfItsOwn) {
    Options o;
    std::string error;
    const std::vector<std::string> args = {"--json", "--from", "https://prom:9090/", "--token-file=/home/ann/.prom",
                                           "--host", "^web", "--mount=^/var", "C-F"};
    ASSERT_EQ(parse_options(args, lookup, o, error), 0) << error;
    EXPECT_EQ(o.action, Action::json);
    EXPECT_EQ(o.source.url, "https://prom:9090/");
    EXPECT_EQ(o.source.token_file, "/home/ann/.prom");
    EXPECT_EQ(o.source.host_regex, "^web");
    EXPECT_EQ(o.source.mount_regex, "^/var");
    EXPECT_EQ(o.design_arguments, std::vector<std::string>{"C-F"}); // a range still chooses letters
    // The same Options goes in a second time while it still holds the source of the first command
    // line. The empty URL below therefore also shows that parsing clears what an earlier call
    // left.
    ASSERT_EQ(parse_options({"--check"}, lookup, o, error), 0);
    EXPECT_TRUE(o.source.url.empty()); // this machine
}

TEST(OptionsTest, UsageNamesEveryOptionAndTheExitCodes) {
    // The view owns no characters and is read until the end of the test, so the text behind it has
    // to outlive the call.
    const std::string_view u = usage_text();
    for (const char* word : {"--json", "--csv", "--prometheus FILE", "--check", "--warn PCT", "--crit PCT", "--days N",
                             "--help", "--version", "/A", "/C", "/M", "/Gext", "range", "path", "VOLMETER_DRIVES",
                             "VOLMETER_TIMEOUT", "NO_COLOR", "Exit codes", "128+n", "VOLMETER.CFG", "VOLMETER.HLP",
                             "VOLMETER.dat", "--from URL", "--token-file FILE", "--host REGEX", "--mount REGEX"}) {
        // The placeholders are part of the words searched for: an option listed without its FILE
        // or PCT fails here. A new option has to be added to this list by hand to be covered.
        EXPECT_NE(u.find(word), std::string_view::npos) << word;
    }
    // The test holds whether char is signed or not: a byte from 0x80 up is either negative and
    // below 0x20, or above 0x7E. Tabs and carriage returns are refused as well, the line feed
    // being the one control character let through.
    for (const char c : u) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "plain ASCII";
    // Compared whole, so a new version number has to be changed here too.
    EXPECT_EQ(version_line(), "VOLMETER 1.01");
}

} // namespace
} // namespace vm
