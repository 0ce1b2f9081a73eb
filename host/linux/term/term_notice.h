// What a terminal too small for the screen shows instead.
#pragma once

#include <string>
#include <vector>

#include "base/host_rules.h"

namespace vm::host {

// The notice for a terminal of this size, in words wrapped to its width
// and cut to its height.
std::vector<std::string> notice_lines(int columns, int rows);

} // namespace vm::host
