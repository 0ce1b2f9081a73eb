#include "host/host_platform.h"

#include "host/guard.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vm::host {

void HostPlatform::error_line(const std::string& text) {
    // On a terminal the line would land in the screen: it waits for the end.
    if (!term_.headless()) {
        error_lines_.push_back(text);
        return;
    }
    std::fprintf(stderr, "volmeter: %s\n", text.c_str());
}

long long HostPlatform::monotonic_ms() { return vm::host::monotonic_ms(); }

void HostPlatform::end_program(int exit_code) {
    // The screen the program leaves is not painted: the alternate screen
    // goes with it.
    term_.close_at_exit();
    for (const auto& line : error_lines_) std::fprintf(stderr, "volmeter: %s\n", line.c_str());
    std::fflush(nullptr);
    sys_.at_exit();
    // Helpers stuck on a dead mount are left to the kernel; never wait for them.
    std::_Exit(exit_code);
}

} // namespace vm::host
