// The executable's main routine on the Linux host: the system and the
// terminal taken, every way out giving the terminal back, the program run.
#pragma once

#include <functional>

#include "frame/platform.h"

namespace vm::host {

class HostPlatform;

// wrap, when given, may put another platform in front of the host's (the
// terminal tests watch the key waits that way).
[[noreturn]] void run_host(int argc, char** argv, const std::function<Platform&(HostPlatform&)>& wrap = {});

} // namespace vm::host
