// The executable's main routine on the Linux host: the system and the
// terminal taken, every way out giving the terminal back, the program run.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vm::host {

class HostTerminal;
class LinuxPlatform;
struct LinuxHost;

// The platform a run uses, made once: the Linux platform itself, or one
// built on it (the fleet's). Empty: the Linux platform.
using PlatformMaker = std::function<std::unique_ptr<LinuxPlatform>(HostTerminal&, LinuxHost&)>;

// setup, when given, sees the terminal once it is taken (the terminal
// tests hook its key waits that way).
// A command line with --from is handed over to the fleet's executable
// beside this one unless make gives a platform that reads a fleet.
[[noreturn]] void run_host(int argc, char** argv, const std::function<void(HostTerminal&)>& setup = {},
                           const PlatformMaker& make = {});

// The fleet's executable, volmeter-fleet, in the folder of this one.
std::string fleet_program_path();

} // namespace vm::host
