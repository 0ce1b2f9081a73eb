// The search for files along PATH and the companion program's launch.
#pragma once

#include <string>
#include <string_view>

namespace vm {

struct LaunchState {
    std::string found_path;                  // the candidate tried last (the search name, ".*" and all)
    std::string found_file;                  // directory of the hit and the name that matched
    std::string companion_name = "TREEWALK.COM";
    std::string not_present_message;         // " *            not present ~" with the name written in
};

extern LaunchState launch_state;
void reset_launch_state();

// 0 when not found, else the 1-based entry of PATH (or the current
// directory after it) where the file is.
int find_program_file(std::string_view name);
// true when the companion ran and the screen must be redrawn.
bool launch_companion(int drive);

} // namespace vm
