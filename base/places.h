// Where the program's files live: beside the program, and the per-user
// folders of the XDG base directories for what cannot go there.
#pragma once

#include <string>
#include <string_view>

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

// The store file beside the program: its path ending in "dat".
std::string store_file_beside_program();
// The store file in use: the one the last store went to (or tried last,
// when it failed); before any store, the one beside the program.
std::string store_file_name();
void set_store_file(const std::string& path);

} // namespace vm
