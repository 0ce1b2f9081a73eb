// The Linux side of the command line: options that begin with "--" (and
// -h, -V, /?), and arguments that name an existing file or directory.
// Everything else is left, in order, to the design's switches and ranges.
// Read before the terminal is taken, so that --help, a refused option and
// the machine outputs never touch the screen.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct Options {
    enum class Action { screen, help, version, json, csv, prometheus, check, history };
    Action action = Action::screen;
    std::vector<std::string> design_arguments; // /A, /C, /M, /G..., ranges, in order
    std::vector<int> path_drives;              // the drive holding each path argument, in order
    std::string prometheus_file;
    int warn_percent = -1; // -1: the configured or default threshold
    int crit_percent = -1;
    int days = -1;         // --days: -1 when not given
    std::string state_dir; // --state: the folder for the store, the sample log and the history
    // --history PATH: the drive holding it, or 0 when nothing of that name
    // exists (then it names a mount point of the past); -1 without PATH.
    std::string history_path;
    int history_drive = -1;
};

// What each argument names, asked for all of them at once: the drive
// (1 = A:) whose filesystem holds the existing file or directory, 0 when
// nothing of that name exists, -1 when it exists but no drive holds it, -2
// when its filesystem did not answer.
using PathDriveLookup = std::function<std::vector<int>(const std::vector<std::string>& arguments)>;

// 0 when the command line can be carried out; 2 with a one-line reason in
// error otherwise (an unknown option, a malformed value, options that do
// not go together, a path that no drive holds).
int parse_options(const std::vector<std::string>& arguments, const PathDriveLookup& drive_of, Options& out,
                  std::string& error);

// The usage text of --help (plain ASCII, for standard output).
std::string_view usage_text();
// "VOLMETER 1.01", the answer of --version.
std::string_view version_line();

} // namespace vm
