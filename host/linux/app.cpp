/*
 * Turns the command line into one of several runs: help or version text, a handover to the fleet
 * executable, a report on standard output, or the interactive screen. run_host tries them in that
 * order, and each of the first three ends the process. Options are parsed twice, first without any
 * knowledge of drives and then with answers from the initialised host. The screen run shares its
 * open terminal with the exit and terminate handlers through one pointer.
 */
#include "host/linux/app.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "frame/options.h"
#include "frame/volmeter.h"
#include "host/linux/linux_platform.h"
#include "host/linux/term/term_signals.h"
#include "frame/runner.h"

namespace vm::host {

namespace {

// The exit and terminate handlers take no arguments and reach the terminal through this. It stays
// null until the terminal is open, and closing is then a no-op.
HostTerminal* the_terminal = nullptr;

void give_terminal_back() {
    if (the_terminal != nullptr) the_terminal->close();
}

// Callers rely on this not returning: run_host goes on to use the host and the options without a
// further check.
[[noreturn]] void refuse(const std::vector<std::string>& args, const std::string& error) {
    const ReportOutcome r = refusal(args, error);
    std::fwrite(r.out.data(), 1, r.out.size(), stdout);
    std::fwrite(r.err.data(), 1, r.err.size(), stderr);
    std::fflush(nullptr);
    std::exit(r.exit_code);
}

// An action missing from this list goes on to open the terminal, so a new output for scripts must
// be added here.
bool is_report(Options::Action a) {
    using A = Options::Action;
    return a == A::json || a == A::csv || a == A::prometheus || a == A::check || a == A::table || a == A::history;
}

// The outputs for scripts: the terminal is never opened, so nothing of the
// screen can mix with them and no key is ever waited for.
std::unique_ptr<LinuxPlatform> make_platform(HostTerminal& terminal, LinuxHost& host, const PlatformMaker& make) {
    return make ? make(terminal, host) : std::make_unique<LinuxPlatform>(terminal, host);
}

// The program is linked statically for its start-up, which the fleet's
// HTTP library cannot be: its executable takes the same command line.
[[noreturn]] void hand_over_to_fleet(const std::vector<std::string>& args, char** argv) {
    const std::string path = fleet_program_path();
    argv[0] = const_cast<char*>(path.c_str());
    execv(path.c_str(), argv);
    // execv returns only on failure. Its errno is saved at once, before building the message can
    // change it.
    const int e = errno;
    refuse(args, "--from reads a fleet with " + path + ", which cannot be started (" + std::strerror(e) + ")");
}

[[noreturn]] void run_report_and_exit(LinuxHost& host, const Options& options, const PlatformMaker& make) {
    static HostTerminal never_opened;
    static std::unique_ptr<LinuxPlatform> made = make_platform(never_opened, host, make);
    LinuxPlatform& platform = *made;
    reset_program_state();
    set_platform(platform);
    const ReportOutcome r = run_report(options);
    // Lost output changes this code: a check gives 3, a 0 becomes 1, and another nonzero code
    // stays, so a table that ended with 2 still ends with 2.
    int code = r.exit_code;
    if (!r.out.empty()) {
        // Cleared so that a nonzero value after a failed write comes from that write and not from
        // earlier work.
        errno = 0;
        // The flush is part of the test because output is buffered: a full disk may show only when
        // the buffer is written out.
        const bool written = std::fwrite(r.out.data(), 1, r.out.size(), stdout) == r.out.size() && std::fflush(stdout) == 0;
        if (!written) {
            std::fprintf(stderr, "volmeter: standard output: %s\n", errno != 0 ? std::strerror(errno) : "write error");
            // A check whose line is lost has said nothing: UNKNOWN, not WARNING.
            code = options.action == Options::Action::check ? 3 : code == 0 ? 1 : code;
        }
    }
    if (!r.err.empty()) std::fwrite(r.err.data(), 1, r.err.size(), stderr);
    const std::string held = host.at_exit();
    if (!held.empty()) std::fprintf(stderr, "volmeter: %s\n", held.c_str());
    std::fflush(nullptr);
    // _Exit flushes no streams and runs no destructors or atexit handlers, hence the flush just
    // before.
    std::_Exit(code);
}

} // namespace

std::string fleet_program_path() {
    char buf[4096];
    // readlink adds no terminating null, so the string is built from the returned length. For
    // /usr/bin/volmeter the last slash is at 8, which gives /usr/bin/volmeter-fleet.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string own = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    const std::size_t cut = own.rfind('/');
    return (cut == std::string::npos ? std::string(".") : own.substr(0, cut)) + "/volmeter-fleet";
}

// Needs argc of at least 1, as the arguments start after argv[0]. Both setup and make may be
// empty; setup runs once the terminal is open and the platform made, before the main program.
void run_host(int argc, char** argv, const std::function<void(HostTerminal&)>& setup, const PlatformMaker& make) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    std::string error;
    // --help and --version answer whatever the settings say.
    const auto none = [](const std::vector<std::string>& a) { return std::vector<PathAnswer>(a.size()); };
    // Paths get empty answers in this pass, so no drive is touched. A failure is not reported yet:
    // the second parse decides.
    const bool parsed = parse_options(args, none, options, error) == 0;
    if (parsed &&
        (options.action == Options::Action::help || options.action == Options::Action::version)) {
        const std::string_view text = options.action == Options::Action::help ? usage_text() : version_line();
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (options.action == Options::Action::version) std::fputc('\n', stdout);
        std::exit(std::fflush(stdout) == 0 ? 0 : 1);
    }
    // Comes before the host is initialised, since the other executable replaces this process. A
    // caller that supplies its own platform maker stays in this one.
    if (parsed && !options.source.url.empty() && !make) hand_over_to_fleet(args, argv);
    static LinuxHost host;
    if (!host.init(error)) refuse(args, error);
    if (parse_options(args, [](const std::vector<std::string>& a) { return host.drives.path_drives(a); }, options, error) != 0) {
        refuse(args, error);
    }
    // Zero or less keeps the guard's own timeout.
    if (options.timeout_ms > 0) host.guard.timeout_ms = options.timeout_ms;
    // The screen sent to a pipe or a file: a table, as df gives one.
    if (options.action == Options::Action::screen && isatty(STDOUT_FILENO) == 0 &&
        !batch_store_requested(options.design_arguments)) {
        // Must happen before the is_report test, which then sends the run down the path that never
        // opens a terminal.
        options.action = Options::Action::table;
    }
    if (is_report(options.action)) run_report_and_exit(host, options, make);
    // Installed before the terminal opens, so that a signal does not meet an open terminal with
    // the default actions still in place.
    install_signal_handlers();
    static HostTerminal terminal;
    if (!terminal.open(error)) {
        std::fprintf(stderr, "volmeter: %s\n", error.c_str());
        std::exit(1);
    }
    the_terminal = &terminal;
    std::atexit(give_terminal_back);
    // abort runs no atexit handlers, so an uncaught exception has to give the terminal back here.
    std::set_terminate([] {
        give_terminal_back();
        std::abort();
    });
    static std::unique_ptr<LinuxPlatform> made = make_platform(terminal, host, make);
    LinuxPlatform& platform = *made;
    if (setup) setup(terminal);
    reset_program_state();
    volmeter_main(platform, options);
}

} // namespace vm::host
