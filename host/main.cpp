// VOLMETER on the Linux host.
#include <cstdio>
#include <string>
#include <vector>

#include "frame/volmeter.h"
#include "host/host_platform.h"

int main(int argc, char** argv) {
    static vm::host::HostSystem system;
    std::string error;
    if (!system.init(error)) {
        std::fprintf(stderr, "volmeter: %s\n", error.c_str());
        return 2;
    }
    static vm::host::HostTerminal terminal;
    terminal.open();
    static vm::host::HostPlatform platform(terminal, system);
    std::vector<std::string> args(argv + 1, argv + argc);
    vm::reset_program_state();
    vm::volmeter_main(platform, args);
}
