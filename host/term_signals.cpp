/*
 * Turns signals into flags and a byte in a pipe, so that a poll on signal_wake_fd returns and
 * ordinary code can then read the flags. install_signal_handlers has to run first: until then that
 * descriptor is -1 and the signals keep their earlier actions. The exit and crash handlers share
 * one record, armed by set_emergency_restore and used up by emergency_restore, which writes the
 * stored bytes before it sets the stored modes.
 */
#include "host/term_signals.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vm::host {

SignalFlags signal_flags;

namespace {

int wake_pipe[2] = {-1, -1};

struct Emergency {
    volatile std::sig_atomic_t armed = 0;
    int fd = -1;
    int modes_fd = -1;
    bool has_modes = false;
    termios modes{};
    std::array<char, 512> bytes{};
    std::size_t length = 0;
};
Emergency emergency;

constexpr std::array<int, 5> kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Parallel to kCrashSignals: on_crash puts back the entry at the index of its signal.
std::array<struct sigaction, kCrashSignals.size()> previous_crash{};

void wake() {
    // write may change errno, and the interrupted code may be about to read it.
    const int saved = errno;
    if (wake_pipe[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] const ssize_t n = write(wake_pipe[1], &b, 1);
    }
    errno = saved;
}

void on_exit_signal(int sig) {
    // The interrupt keys typed while a child runs are the child's.
    if (signal_flags.suspended && (sig == SIGINT || sig == SIGQUIT)) return;
    // No terminal taken (none at all, or not yet): nothing to give back.
    // Asked twice while busy: leave now rather than wait for a key wait.
    if (!signal_flags.suspended && (!emergency.armed || (signal_flags.exit_signal != 0 && !signal_flags.waiting))) {
        emergency_restore();
        _exit(128 + sig);
    }
    // Set before the wake, so that a wait roused by the byte finds the signal there.
    signal_flags.exit_signal = sig;
    wake();
}

void on_resize(int) {
    signal_flags.resized = 1;
    wake();
}

void on_continue(int) {
    signal_flags.continued = 1;
    wake();
}

void on_crash(int sig) {
    emergency_restore();
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
        if (kCrashSignals[i] == sig) sigaction(sig, &previous_crash[i], nullptr);
    }
    // Raised again for the previous handler (or the default action) to
    // take on return; a real fault would also happen again there.
    raise(sig);
}

void handle(int sig, void (*fn)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

} // namespace

void install_signal_handlers() {
    static bool done = false;
    if (done) return;
    done = true;
    if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    // Without SA_RESTART a blocking read that one of these interrupts fails with EINTR instead of
    // going on, so its caller can look at the flag.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) handle(sig, on_exit_signal, 0);
    handle(SIGWINCH, on_resize, SA_RESTART);
    handle(SIGCONT, on_continue, SA_RESTART);
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
        struct sigaction sa {};
        sa.sa_handler = on_crash;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_ONSTACK;
        sigaction(kCrashSignals[i], &sa, &previous_crash[i]);
    }
}

int signal_wake_fd() { return wake_pipe[0]; }

// A SIGTERM that comes during suspension stays in the flag and is reported once suspended is 0
// again.
int pending_exit_signal() { return signal_flags.suspended ? 0 : static_cast<int>(signal_flags.exit_signal); }

void end_for_signal(int sig) {
    emergency_restore();
    _exit(128 + sig);
}

void drain_signal_wake() {
    if (wake_pipe[0] < 0) return;
    char buf[64];
    // Ends when the empty pipe gives -1; this relies on O_NONBLOCK, as a blocking read would hang
    // here.
    while (read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
}

void set_emergency_restore(int fd, int modes_fd, const termios* modes, std::string_view bytes) {
    // Disarmed while the record changes, so that a signal in between does not restore from a
    // half-written one.
    emergency.armed = 0;
    emergency.fd = fd;
    emergency.modes_fd = modes_fd;
    emergency.has_modes = modes != nullptr;
    if (modes != nullptr) emergency.modes = *modes;
    emergency.length = std::min(bytes.size(), emergency.bytes.size());
    std::memcpy(emergency.bytes.data(), bytes.data(), emergency.length);
    emergency.armed = 1;
}

void clear_emergency_restore() { emergency.armed = 0; }

void emergency_restore() {
    if (!emergency.armed) return;
    // Disarmed before the first write, so a crash in here does not start the restore again.
    emergency.armed = 0;
    std::size_t done = 0;
    while (done < emergency.length) {
        const ssize_t n = write(emergency.fd, emergency.bytes.data() + done, emergency.length - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (emergency.has_modes) tcsetattr(emergency.modes_fd, TCSANOW, &emergency.modes);
}

} // namespace vm::host
