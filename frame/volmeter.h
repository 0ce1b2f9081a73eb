// The program's main routine, run on whichever machine is given.
#pragma once

#include <string>
#include <vector>

#include "frame/options.h"
#include "frame/platform.h"

namespace vm {

// Put every piece of program-wide state back to its value at program start.
void reset_program_state();

// Runs the program on p with the command-line arguments (without the
// program's name). Ends through Platform::terminate.
[[noreturn]] void volmeter_main(Platform& p, const std::vector<std::string>& arguments);
// The same for a command line whose Linux options have been read.
[[noreturn]] void volmeter_main(Platform& p, const Options& options);

} // namespace vm
