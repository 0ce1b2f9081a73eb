// The search for the program's files along PATH and in the current
// directory, as one question to the system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"

namespace vm {

struct SearchState {
    std::string found_path; // the candidate tried last (the search name, ".*" and all)
    std::string found_file; // directory of the hit and the name that matched
};
extern SearchState search_state;

// A path relative to the directory it was meant from (the current
// directory when none is given) made full, so that it still names the same
// file after another drive became the current one.
std::string full_path(const std::string& path, std::string dir = {});

// A folder with the directory separator after it where it needs one: a
// root such as C:\ or / ends in one already, and C: names the drive's
// current directory.
std::string folder_prefix(std::string dir);

// Looks for name (".*" added when it has no dot) in the entries of PATH,
// then in the current directory, then in the folders of after (the
// current directory too only where there is a PATH). 0 when no folder
// holds it, else the 1-based number of the folder (PATH's entries, empty
// ones too, counted first); found, when given, gets what the system found.
int find_program_file(std::string_view name, Want want = Want::name, const std::vector<std::string>& after = {},
                      Located* found = nullptr);

} // namespace vm
