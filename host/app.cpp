/*
 * Reads the command line twice around the set-up of the system, then takes the terminal and hands
 * control to the main program. The first pass can answer help or version before anything is
 * initialised; the second needs the system, which turns a path argument into a drive. Settings or
 * arguments that fail exit with 2, a terminal that does not open with 1.
 */
#include "host/app.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "frame/options.h"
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
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    std::string error;
    // --help and --version answer whatever the settings say.
    if (parse_options(args, [](const std::string&) { return 0; }, options, error) == 0 &&
        (options.action == Options::Action::help || options.action == Options::Action::version)) {
        const std::string_view text = options.action == Options::Action::help ? usage_text() : version_line();
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (options.action == Options::Action::version) std::fputc('\n', stdout);
        // Output is buffered, so a failed write may show only at the flush; it then becomes exit
        // status 1.
        std::exit(std::fflush(stdout) == 0 ? 0 : 1);
    }
    static HostSystem system;
    if (!system.init(error)) {
        std::fprintf(stderr, "volmeter: %s\n", error.c_str());
        std::exit(2);
    }
    if (parse_options(args, [](const std::string& a) { return system.path_drive(a); }, options, error) != 0) {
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
    // Registered after the static terminal is constructed, so at exit it runs before that object's
    // destructor.
    std::atexit(give_terminal_back);
    // std::abort skips the atexit handlers, so the terminal is closed here first.
    std::set_terminate([] {
        give_terminal_back();
        std::abort();
    });
    static HostPlatform platform(terminal, system);
    if (setup) setup(terminal);
    reset_program_state();
    volmeter_main(platform, options);
}

} // namespace vm::host
