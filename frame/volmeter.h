// The program's main routine, run on whichever machine is given.
#pragma once

#include <string>
#include <vector>

#include "base/platform.h"
#include "base/program_state.h"
#include "frame/options.h"

namespace vm {

// Runs the program on p with the command-line arguments (without the
// program's name). Ends through Platform::terminate.
[[noreturn]] void volmeter_main(Platform& p, const std::vector<std::string>& arguments);
// The same for a command line whose Linux options have been read.
[[noreturn]] void volmeter_main(Platform& p, const Options& options);

} // namespace vm
