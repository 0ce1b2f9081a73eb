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

#include "base/platform.h"

namespace vm {

// The filesystem a path argument names.
struct PathFilesystem {
    std::string argument;
    int letter = 0;    // its drive (1 = A:), 0 when it has no letter
    std::string mount; // the mount point that names it
};

struct Options {
    enum class Action { screen, help, version, json, csv, prometheus, check, table, history };
    Action action = Action::screen;
    std::vector<std::string> design_arguments; // /A, /C, /M, /G..., ranges, in order
    std::vector<PathFilesystem> paths;         // the filesystem of each path argument, in order
    std::vector<int> path_drives;              // the lettered drives among them, in order
    std::string prometheus_file;
    int warn_percent = -1; // -1: the configured or default threshold
    int crit_percent = -1;
    int days = -1;         // --days: -1 when not given
    int timeout_ms = -1;   // -t: -1 when not given
    bool bytes = false;    // --bytes: the plain table in exact bytes
    std::string state_dir; // --state: the folder for the store, the sample log and the history
    // --history PATH: the path, and the mount point that names its
    // filesystem (empty when nothing of that name exists: then the path
    // names a mount point of the past).
    std::string history_path;
    std::string history_mount;
    // --from URL and what goes with it: the filesystems of a fleet.
    Source source;
};

// What an argument names, as the host finds it.
struct PathAnswer {
    enum class Kind {
        absent,    // nothing of that name (error: the errno, ENOENT or another)
        found,     // an existing file or folder on the filesystem named below
        no_answer, // its filesystem did not answer
    };
    Kind kind = Kind::absent;
    int error = 0;
    int letter = 0;
    std::string mount;
};
// Asked for all of the arguments at once.
using PathDriveLookup = std::function<std::vector<PathAnswer>(const std::vector<std::string>& arguments)>;

// 0 when the command line can be carried out; 2 with a one-line reason in
// error otherwise (an unknown option, a malformed value, options that do
// not go together, a path that does not exist or did not answer).
int parse_options(const std::vector<std::string>& arguments, const PathDriveLookup& drive_of, Options& out,
                  std::string& error);

// The usage text of --help (plain ASCII, for standard output).
std::string_view usage_text();
// "VOLMETER 1.01", the answer of --version.
std::string_view version_line();

} // namespace vm
