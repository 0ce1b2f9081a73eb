#include "host/host_platform.h"

#include <cstdio>
#include <cstdlib>

namespace vm::host {

void HostPlatform::end_program(int exit_code) {
    term_.flush();
    term_.close();
    std::fflush(nullptr);
    // Helpers stuck on a dead mount are left to the kernel; never wait for them.
    std::_Exit(exit_code);
}

} // namespace vm::host
