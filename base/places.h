// Where the program's files live: beside the program, and the per-user
// folders of the XDG base directories for what cannot go there.
#pragma once

#include <string>
#include <string_view>

#include "base/platform.h"

namespace vm {

// dir and name with one directory separator between them (sep, or the
// platform's); an empty name gives dir with its separator.
std::string join_path(std::string_view dir, std::string_view name, char sep);
std::string join_path(std::string_view dir, std::string_view name);
// The directory of the running program, without a separator at its end.
std::string program_directory();
// The program's folder under an XDG base directory: $variable/volmeter,
// or ~/home_default/volmeter when the variable is unset or not absolute;
// empty when neither gives a folder.
std::string user_directory(const char* variable, std::string_view home_default);
// The same from the two variables' values (either may be empty) and the
// directory separator.
std::string user_directory_in(std::string_view base, std::string_view home, std::string_view home_default, char sep);

// The state folder of this run, the same for every file the program
// writes and reads back: the folder named on the command line (given
// here before the first use), else by VOLMETER_STATE, else the system's
// choice (a copy in its build folder: beside the program; an installed
// one: the user's XDG state folder). A relative name is taken from the
// current directory. Asked once a run.
void name_state_folder(const std::string& from_command_line);
const StateFolder& state_folder();
// A file of the state folder.
std::string state_file(std::string_view name);
// The store file: VOLMETER.dat in the state folder; beside the program,
// the program's path ending in "dat".
std::string store_file_name();

} // namespace vm
