// The search for files along PATH and the companion program's launch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct LaunchState {
    // The command of key 2001, as written: by default the disk usage
    // browser ncdu, kept to the selected drive's filesystem.
    std::string companion_name = "ncdu -x";
    std::string start_directory;             // where a relative program path is taken from
};

extern LaunchState launch_state;

// A command as key 2001 holds it: words split on blanks and tabs, double
// quotes grouping words (and "" giving an empty word); never a shell.
struct Command {
    std::vector<std::string> words;
    std::string error; // why the text is no command, empty when it is one
};
Command split_command(std::string_view text);

// The program of the companion's command: its first word, in upper case
// when it is a name to search for (the search ignores case), as written
// when it names a directory. Empty when the command has no word.
std::string companion_program();
// The name the F4 hint shows: the program as written, without its
// directory.
std::string companion_shown_name();
// The message that the companion's program is not there, and how to name
// another.
std::string companion_missing_message();

// true when the companion ran and the screen must be redrawn.
bool launch_companion(int drive);

} // namespace vm
