#include "host/linux/term/term_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>

#include "host/linux/term/term_hold.h"

namespace vm::host {

SignalFlags signal_flags;

namespace {

int wake_pipe[2] = {-1, -1};

// The signals whose action the program has set, by number.
std::atomic<std::uint64_t> signals_set{0};

constexpr std::array<int, 5> kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
std::array<struct sigaction, kCrashSignals.size()> previous_crash{};

void on_exit_signal(int sig) {
    // The interrupt keys typed while a child runs are the child's.
    if (signal_flags.suspended && (sig == SIGINT || sig == SIGQUIT)) return;
    // No terminal held (none at all, not yet, or given back for a stop):
    // nothing to give back. In the background (started there, or killed
    // while stopped): no wait would ever act on it. Asked twice while
    // busy: leave now rather than wait for a key wait.
    if (!signal_flags.suspended && (!terminal_held() || !in_foreground() ||
                                    (signal_flags.exit_signal != 0 && !signal_flags.waiting))) {
        end_for_signal(sig);
    }
    signal_flags.exit_signal = sig;
    wake_waits();
}

void on_resize(int) {
    signal_flags.resized = 1;
    wake_waits();
}

void on_continue(int) {
    signal_flags.continued = 1;
    wake_waits();
}

void on_stop(int) { stop_for_job_control(); }

void on_crash(int sig) {
    restore_terminal();
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
        if (kCrashSignals[i] == sig) set_signal_action(sig, &previous_crash[i], nullptr);
    }
    // Raised again for the previous handler (or the default action) to
    // take on return; a real fault would also happen again there.
    raise(sig);
}

void handle(int sig, void (*fn)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    terminal_signal_set(sa.sa_mask);
    sa.sa_flags = flags;
    set_signal_action(sig, &sa, nullptr);
}

// The crash handlers' own stack: a stack overflow leaves none to run on.
void install_alternate_stack() {
    // Reserved, not touched: its pages come only when a crash uses them.
    static std::unique_ptr<char[]> memory;
    const long minimum = sysconf(_SC_MINSIGSTKSZ);
    const auto size = static_cast<std::size_t>(std::max(64L * 1024, minimum > 0 ? 4 * minimum : 0L));
    memory = std::make_unique_for_overwrite<char[]>(size);
    stack_t st{};
    st.ss_sp = memory.get();
    st.ss_size = size;
    st.ss_flags = 0;
    sigaltstack(&st, nullptr);
}

} // namespace

void terminal_signal_set(sigset_t& set) {
    sigemptyset(&set);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGALRM}) sigaddset(&set, sig);
}

void install_signal_handlers() {
    static bool done = false;
    if (done) return;
    done = true;
    if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) handle(sig, on_exit_signal, 0);
    handle(SIGWINCH, on_resize, SA_RESTART);
    handle(SIGCONT, on_continue, SA_RESTART);
    // Not restarted: a frame cut by a stop is dropped, not finished on the
    // shell's screen.
    handle(SIGTSTP, on_stop, 0);
    install_alternate_stack();
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
        struct sigaction sa {};
        sa.sa_handler = on_crash;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_ONSTACK;
        set_signal_action(kCrashSignals[i], &sa, &previous_crash[i]);
    }
}

int set_signal_action(int sig, const struct sigaction* action, struct sigaction* previous) {
    if (sig > 0 && sig < 64) signals_set.fetch_or(std::uint64_t{1} << sig);
    return sigaction(sig, action, previous);
}

std::uint64_t program_signal_set() { return signals_set.load(); }

int signal_wake_fd() { return wake_pipe[0]; }

void wake_waits() {
    const int saved = errno;
    if (wake_pipe[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] const ssize_t n = write(wake_pipe[1], &b, 1);
    }
    errno = saved;
}

int pending_exit_signal() { return signal_flags.suspended ? 0 : static_cast<int>(signal_flags.exit_signal); }

namespace {
std::atomic<void (*)()> exit_hook{nullptr};
} // namespace

void set_signal_exit_hook(void (*hook)()) { exit_hook.store(hook); }

void end_for_signal(int sig) {
    restore_terminal();
    if (void (*hook)() = exit_hook.load()) hook();
    _exit(128 + sig);
}

void drain_signal_wake() {
    if (wake_pipe[0] < 0) return;
    char buf[64];
    while (read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
}

} // namespace vm::host
