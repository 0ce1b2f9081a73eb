#include "host/host_platform.h"

#include <cstdio>
#include <cstdlib>

namespace vm::host {

void HostPlatform::error_line(const std::string& text) {
    // On a terminal the line would land in the screen: it waits for the end.
    if (!term_.headless()) {
        error_lines_.push_back(text);
        return;
    }
    std::fprintf(stderr, "volmeter: %s\n", text.c_str());
}

void HostPlatform::end_program(int exit_code) {
    term_.flush();
    term_.close();
    for (const auto& line : error_lines_) std::fprintf(stderr, "volmeter: %s\n", line.c_str());
    std::fflush(nullptr);
    // Helpers stuck on a dead mount are left to the kernel; never wait for them.
    std::_Exit(exit_code);
}

} // namespace vm::host
