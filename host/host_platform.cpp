#include "host/host_platform.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vm::host {

long long HostPlatform::monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void HostPlatform::end_program(int exit_code) {
    // The screen the program leaves is not painted: the alternate screen
    // goes with it.
    term_.close_at_exit();
    std::fflush(nullptr);
    // Helpers stuck on a dead mount are left to the kernel; never wait for them.
    std::_Exit(exit_code);
}

} // namespace vm::host
