// The executable's main routine on Windows: the options read, the outputs
// for scripts or the screen, every way out giving the console back.
#pragma once

#include <string>
#include <vector>

namespace vm::win {

// args without the program's name, as UTF-8.
[[noreturn]] void run_host(const std::vector<std::string>& args);

// The exit code for a console event, as the signal it stands for ends the
// program on Linux (128 + n): Ctrl+C 130 (SIGINT), Ctrl+Break 131
// (SIGQUIT), the console closed 129 (SIGHUP), logoff or shutdown 143
// (SIGTERM); 0 for an event that ends nothing.
int exit_code_of_event(unsigned long event);

} // namespace vm::win
