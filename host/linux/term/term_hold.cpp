#include "host/linux/term/term_hold.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/time.h>
#include <unistd.h>

#include "host/linux/term/term_signals.h"

namespace vm::host {

namespace {

struct Held {
    volatile std::sig_atomic_t armed = 0;
    TerminalHold hold;
    std::array<char, 256> leave{};
    std::array<char, 256> enter{};
    std::size_t leave_size = 0, enter_size = 0;
};
Held held;

enum DeferredState : int { kIdle, kArmed, kWritten, kCut, kDropped };
struct Later {
    // Changed by the timer's handler and by ordinary code, which takes it
    // with one exchange: no signal needs blocking for that.
    std::atomic<int> state{kIdle};
    std::string bytes; // changed by ordinary code only while not armed
};
static_assert(std::atomic<int>::is_always_lock_free);
Later later;

// How long a handler waits for a terminal that takes no bytes.
constexpr int kHandlerWaitMs = 500;

std::size_t copy_in(std::array<char, 256>& to, std::string_view from) {
    const std::size_t n = std::min(from.size(), to.size());
    std::memcpy(to.data(), from.data(), n);
    return n;
}

void set_flags(int fd, int flags) {
    if (fd >= 0 && flags >= 0) fcntl(fd, F_SETFL, flags);
}

// Writes all of bytes, waiting (with poll) where the terminal is full;
// false when it took none for wait_ms.
bool write_fully(int fd, const char* bytes, std::size_t size, int wait_ms) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            const int r = poll(&p, 1, wait_ms);
            if (r > 0 || (r < 0 && errno == EINTR)) continue;
        }
        return false;
    }
    return true;
}

bool foreground_now() {
    const int fd = held.hold.modes_fd >= 0 ? held.hold.modes_fd : held.hold.out_fd;
    const pid_t group = tcgetpgrp(fd);
    return group < 0 || group == getpgrp();
}

// Signals are blocked by the caller.
void give_back_now() {
    held.armed = 0;
    int armed = kArmed;
    later.state.compare_exchange_strong(armed, kDropped);
    const TerminalHold& h = held.hold;
    // From the background the terminal is the shell's: its modes are the
    // shell's own by now (the program, started there, never set any).
    if (!foreground_now()) {
        restore_status_flags();
        return;
    }
    // Never stuck at the end on a terminal that does not read.
    if (h.out_flags >= 0) fcntl(h.out_fd, F_SETFL, h.out_flags | O_NONBLOCK);
    write_fully(h.out_fd, held.leave.data(), held.leave_size, kHandlerWaitMs);
    // Should the terminal go to the background meanwhile, giving the modes
    // back must still not stop the program (SIGTTOU) on its way out.
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    if (h.modes_fd >= 0) tcsetattr(h.modes_fd, TCSANOW, &h.shell_modes);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    restore_status_flags();
}

void take_again_now() {
    const TerminalHold& h = held.hold;
    restore_status_flags();
    // From the background this stops the program (SIGTTOU) until it is
    // in the foreground again, as it should.
    if (h.modes_fd >= 0) tcsetattr(h.modes_fd, TCSANOW, &h.program_modes);
    write_fully(h.out_fd, held.enter.data(), held.enter_size, kHandlerWaitMs);
    held.armed = 1;
}

void on_alarm(int) {
    const int saved = errno;
    // A timer left running by a write settled early finds nothing armed.
    if (later.state.load() == kArmed) {
        if (held.armed && !signal_flags.suspended) {
            const bool whole = write_fully(held.hold.out_fd, later.bytes.data(), later.bytes.size(), kHandlerWaitMs);
            later.state.store(whole ? kWritten : kCut);
        } else {
            later.state.store(kDropped);
        }
    }
    errno = saved;
}

} // namespace

void hold_terminal(const TerminalHold& hold) {
    held.armed = 0;
    held.hold = hold;
    held.leave_size = copy_in(held.leave, hold.leave);
    held.enter_size = copy_in(held.enter, hold.enter);
    held.hold.leave = {};
    held.hold.enter = {};
    static bool alarm_installed = false;
    if (!alarm_installed) {
        alarm_installed = true;
        struct sigaction sa {};
        sa.sa_handler = on_alarm;
        terminal_signal_set(sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        set_signal_action(SIGALRM, &sa, nullptr);
    }
    held.armed = 1;
}

bool terminal_held() { return held.armed != 0; }

void restore_terminal() {
    sigset_t all, old;
    terminal_signal_set(all);
    sigaddset(&all, SIGALRM);
    sigprocmask(SIG_BLOCK, &all, &old);
    if (held.armed) give_back_now();
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void restore_status_flags() {
    const TerminalHold& h = held.hold;
    set_flags(h.out_fd, h.out_flags);
    if (h.in_fd != h.out_fd) set_flags(h.in_fd, h.in_flags);
}

bool in_foreground() { return foreground_now(); }

void stop_for_job_control() {
    const int saved = errno;
    sigset_t terminal, old;
    terminal_signal_set(terminal);
    sigprocmask(SIG_BLOCK, &terminal, &old);
    // While a child owns the terminal it is the child's to give back.
    const bool had = held.armed && !signal_flags.suspended;
    if (had) give_back_now();
    signal_flags.stops = signal_flags.stops + 1;

    struct sigaction stop {}, previous {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    set_signal_action(SIGTSTP, &stop, &previous);
    // Stopped, the program can still be ended: an exit signal that comes
    // meanwhile finds the terminal given back and ends it at once.
    sigset_t stopped = old;
    for (const int sig : {SIGTSTP, SIGCONT, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigdelset(&stopped, sig);
    sigprocmask(SIG_SETMASK, &stopped, nullptr);
    // The whole job stops, as with the suspend key; a signal from outside
    // while a child runs stops just this process.
    if (had) {
        kill(0, SIGTSTP);
    } else {
        raise(SIGTSTP);
    }
    sigprocmask(SIG_BLOCK, &terminal, nullptr);
    set_signal_action(SIGTSTP, &previous, nullptr);

    if (had) {
        if (in_foreground()) {
            take_again_now();
        } else {
            signal_flags.given_back = 1; // taken again once in the foreground
        }
    }
    signal_flags.continued = 1;
    wake_waits();
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
}

void take_terminal_again() {
    sigset_t terminal, old;
    terminal_signal_set(terminal);
    sigprocmask(SIG_BLOCK, &terminal, &old);
    signal_flags.given_back = 0;
    take_again_now();
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void defer_write(std::string_view bytes, int ms) {
    settle_deferred_write();
    later.bytes.assign(bytes);
    // The timer first: one still running from before may fire before it
    // is replaced, and finds nothing armed yet.
    itimerval t{};
    t.it_value.tv_sec = ms / 1000;
    t.it_value.tv_usec = (ms % 1000) * 1000;
    setitimer(ITIMER_REAL, &t, nullptr);
    later.state.store(kArmed);
}

Deferred settle_deferred_write() {
    // The timer may go on running; it then finds nothing armed.
    const int state = later.state.exchange(kIdle);
    return state == kWritten ? Deferred::written : state == kCut ? Deferred::cut : Deferred::none;
}

} // namespace vm::host
