#include "host/windows/win_app.h"

#include <windows.h>

#include <cstdio>
#include <exception>

#include "frame/options.h"
#include "frame/runner.h"
#include "frame/volmeter.h"
#include "host/windows/win_platform.h"

namespace vm::win {

namespace {

Console* the_console = nullptr;

[[noreturn]] void leave(int code) {
    std::fflush(nullptr);
    // Workers stuck on a dead drive are not waited for.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));
}

BOOL WINAPI on_console_event(DWORD event) {
    const int code = exit_code_of_event(event);
    if (code == 0) return FALSE;
    // While the companion runs, its keyboard's interrupt keys are its own.
    if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && the_console != nullptr && the_console->suspended()) {
        return TRUE;
    }
    if (the_console != nullptr) the_console->close();
    say_kept_error_lines();
    leave(code);
}

bool is_report(Options::Action a) {
    using A = Options::Action;
    return a == A::json || a == A::csv || a == A::prometheus || a == A::check || a == A::table || a == A::history;
}

bool stdout_is_console() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// The outputs for scripts: the console is never taken, so nothing of the
// screen can mix with them and no key is ever waited for.
[[noreturn]] void run_report_and_exit(System& system, const Options& options) {
    static Console never_opened;
    static WinPlatform platform(never_opened, system);
    reset_program_state();
    set_platform(platform);
    const ReportOutcome r = run_report(options);
    if (!r.out.empty()) write_stream(STD_OUTPUT_HANDLE, r.out);
    if (!r.err.empty()) write_stream(STD_ERROR_HANDLE, r.err);
    system.finish_history();
    leave(r.exit_code);
}

} // namespace

int exit_code_of_event(unsigned long event) {
    switch (event) {
    case CTRL_C_EVENT: return 128 + 2;
    case CTRL_BREAK_EVENT: return 128 + 3;
    case CTRL_CLOSE_EVENT: return 128 + 1;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: return 128 + 15;
    default: return 0;
    }
}

void run_host(const std::vector<std::string>& args) {
    // A drive without its medium is the program's to report: no box of the
    // system's asks the user meanwhile.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    SetConsoleCtrlHandler(on_console_event, TRUE);
    Options options;
    std::string error;
    // --help and --version answer whatever the settings say.
    const auto none = [](const std::vector<std::string>& a) { return std::vector<PathAnswer>(a.size()); };
    if (parse_options(args, none, options, error) == 0 &&
        (options.action == Options::Action::help || options.action == Options::Action::version)) {
        std::string text(options.action == Options::Action::help ? usage_text() : version_line());
        if (options.action == Options::Action::version) text += "\n";
        write_stream(STD_OUTPUT_HANDLE, text);
        leave(0);
    }
    static System system;
    const auto refuse = [&args](const std::string& why) {
        const ReportOutcome r = refusal(args, why);
        if (!r.out.empty()) write_stream(STD_OUTPUT_HANDLE, r.out);
        if (!r.err.empty()) write_stream(STD_ERROR_HANDLE, r.err);
        leave(r.exit_code);
    };
    if (!system.init(error)) refuse(error);
    if (parse_options(args, [](const std::vector<std::string>& a) { return system.path_drives(a); }, options, error) != 0) {
        refuse(error);
    }
    if (options.timeout_ms > 0) system.set_timeout(options.timeout_ms);
    // The screen sent to a pipe or a file: a table, as on Linux.
    if (options.action == Options::Action::screen && !stdout_is_console() && !batch_store_requested(options.design_arguments)) {
        options.action = Options::Action::table;
    }
    if (is_report(options.action)) run_report_and_exit(system, options);
    static Console console;
    if (!console.open(error)) {
        write_stream(STD_ERROR_HANDLE, "volmeter: " + error + "\n");
        leave(1);
    }
    the_console = &console;
    std::set_terminate([] {
        if (the_console != nullptr) the_console->close();
        std::abort();
    });
    static WinPlatform platform(console, system);
    reset_program_state();
    volmeter_main(platform, options);
}

} // namespace vm::win
