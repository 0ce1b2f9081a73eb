// The search for the program's files along PATH and in the current
// directory.
#pragma once

#include <string>
#include <string_view>

#include "base/platform.h"

namespace vm {

struct SearchState {
    std::string found_path; // the candidate tried last (the search name, ".*" and all)
    std::string found_file; // directory of the hit and the name that matched
};
extern SearchState search_state;

// Read-only, hidden and archive: hidden files count, system files and
// directories do not.
inline constexpr int kSearchMask = kAttrReadOnly | kAttrHidden | kAttrArchive;

// A path relative to the directory it was meant from (the current
// directory when none is given) made full, so that it still names the same
// file after another drive became the current one.
std::string full_path(const std::string& path, std::string dir = {});

// 0 when not found, else the 1-based entry of PATH (or the current
// directory after it) where the file is.
int find_program_file(std::string_view name);

} // namespace vm
