#include "host/app.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "frame/volmeter.h"
#include "host/host_platform.h"
#include "host/term_signals.h"

namespace vm::host {

namespace {

HostTerminal* the_terminal = nullptr;

void give_terminal_back() {
    if (the_terminal != nullptr) the_terminal->close();
}

} // namespace

void run_host(int argc, char** argv, const std::function<void(HostTerminal&)>& setup) {
    static HostSystem system;
    std::string error;
    if (!system.init(error)) {
        std::fprintf(stderr, "volmeter: %s\n", error.c_str());
        std::exit(2);
    }
    install_signal_handlers();
    static HostTerminal terminal;
    if (!terminal.open(error)) {
        std::fprintf(stderr, "volmeter: %s\n", error.c_str());
        std::exit(1);
    }
    the_terminal = &terminal;
    std::atexit(give_terminal_back);
    std::set_terminate([] {
        give_terminal_back();
        std::abort();
    });
    static HostPlatform platform(terminal, system);
    if (setup) setup(terminal);
    std::vector<std::string> args(argv + 1, argv + argc);
    reset_program_state();
    volmeter_main(platform, args);
}

} // namespace vm::host
