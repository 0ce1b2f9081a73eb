// The executable's main routine on the Linux host: the system and the
// terminal taken, every way out giving the terminal back, the program run.
#pragma once

#include <functional>


namespace vm::host {

class HostTerminal;

// setup, when given, sees the terminal once it is taken (the terminal
// tests hook its key waits that way).
[[noreturn]] void run_host(int argc, char** argv, const std::function<void(HostTerminal&)>& setup = {});

} // namespace vm::host
