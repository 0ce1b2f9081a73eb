#include "host/linux/guard/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host/linux/term/term_signals.h"

namespace vm::host {

bool errno_means_not_ready(int error) {
    switch (error) {
    case EIO: case ENOTCONN: case ESTALE: case ETIMEDOUT: case EHOSTDOWN: case EHOSTUNREACH:
    case ENETDOWN: case ENETUNREACH: case ENETRESET: case ECONNREFUSED: case ECONNRESET:
    case ECONNABORTED: case ENOMEDIUM: case EREMOTEIO: case ENXIO: case ENODEV: case EAGAIN:
    case EDEADLK: case ENOLINK: case ECOMM:
        return true;
    default:
        return false;
    }
}

long long monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

std::function<void()>& wait_hook() {
    static std::function<void()> hook;
    return hook;
}

// Helpers not yet reaped. The SIGCHLD handler reaps from this table only,
// never with waitpid(-1), so the companion's status stays for its waiter.
constexpr std::size_t kHelperSlots = 256;
std::array<std::atomic<pid_t>, kHelperSlots> helper_pids{};
static_assert(std::atomic<pid_t>::is_always_lock_free);

void reap_ended_helpers() {
    for (auto& slot : helper_pids) {
        pid_t pid = slot.load();
        if (pid <= 0) continue;
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) slot.compare_exchange_strong(pid, 0);
    }
}

void on_child(int) {
    const int saved = errno;
    reap_ended_helpers();
    errno = saved;
}

// As a signal ends the program: every helper still there is killed, so
// that none stays behind on a dead mount where the kernel lets it go.
void kill_all_helpers() {
    for (auto& slot : helper_pids) {
        const pid_t pid = slot.load();
        if (pid > 0) kill(pid, SIGKILL);
    }
}

void install_child_reaper() {
    static bool done = false;
    if (done) return;
    done = true;
    set_signal_exit_hook(&kill_all_helpers);
    struct sigaction sa {};
    sa.sa_handler = on_child;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    set_signal_action(SIGCHLD, &sa, nullptr);
}

bool track(pid_t pid) {
    for (auto& slot : helper_pids) {
        pid_t none = 0;
        if (slot.compare_exchange_strong(none, pid)) return true;
    }
    return false;
}

int thread_count() {
    // The kernel counts a process's threads in the links of its task
    // folder (two and one per thread): one stat instead of a listing.
    struct stat st{};
    if (stat("/proc/self/task", &st) == 0 && st.st_nlink >= 3) return static_cast<int>(st.st_nlink - 2);
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return 1; // no /proc: nothing to go by
    int n = 0;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n;
}

// The helper's side: out of the terminal's process group (Ctrl-C is for
// the program, not for a helper stuck in the kernel), default signal
// handling (the program's handlers restore the terminal), standard streams
// on /dev/null (a helper that outlives the program must not keep a pipe of
// the caller open), and no descriptor but its answer pipe, as fd 3.
void become_helper(int answer_fd) {
    setpgid(0, 0);
    // The signals whose action the program has set (a test checks that
    // no handler of the program is kept in a helper).
    const std::uint64_t set = program_signal_set();
    for (int s = 1; s < 64; ++s) {
        if ((set & (std::uint64_t{1} << s)) != 0) signal(s, SIG_DFL);
    }
    // Out of the way first: with a standard stream closed, the pipe may
    // have been given descriptor 0, 1 or 2.
    const int answer = fcntl(answer_fd, F_DUPFD, 10);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
    }
    dup2(answer >= 0 ? answer : answer_fd, 3);
    close_range(4, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

} // namespace

void set_guard_wait_hook(std::function<void()> hook) { wait_hook() = std::move(hook); }

namespace {
struct GuardInput {
    int fd = -1;
    std::function<WaitWatch()> on_input;
};
GuardInput& guard_input() {
    static GuardInput input;
    return input;
}
} // namespace

void set_guard_input(int fd, std::function<WaitWatch()> on_input) { guard_input() = GuardInput{fd, std::move(on_input)}; }

bool wait_readable(int fd, long long deadline_ms) {
    // Most calls answer at once: the terminal paints what the screen says
    // only when this wait lasts.
    pollfd now{fd, POLLIN, 0};
    if (poll(&now, 1, 0) > 0) return true;
    if (wait_hook()) wait_hook()();
    // Ctrl+Z is a key, read from the terminal: watched here too, so that
    // it stops the program at once in a wait for a dead drive.
    const GuardInput& in = guard_input();
    WaitWatch watch = in.on_input && in.fd >= 0 ? WaitWatch::keys : WaitWatch::signals;
    for (;;) {
        if (const int sig = pending_exit_signal()) end_for_signal(sig);
        const long long left = deadline_ms - monotonic_ms();
        if (left <= 0) return false;
        const long long most = watch == WaitWatch::now_and_then ? kBackgroundLookMs : 1 << 30;
        pollfd p[3] = {{fd, POLLIN, 0}, {signal_wake_fd(), POLLIN, 0}, {watch == WaitWatch::keys ? in.fd : -1, POLLIN, 0}};
        const int n = poll(p, 3, static_cast<int>(std::min(left, most)));
        if (n < 0 && errno != EINTR) return true; // the read that follows tells what is wrong
        if (n > 0 && p[0].revents != 0) return true;
        bool look = n == 0 && watch == WaitWatch::now_and_then;
        if (n > 0 && (p[1].revents & POLLIN) != 0) {
            if (const int sig = pending_exit_signal()) end_for_signal(sig);
            drain_signal_wake(); // the flags stay for the terminal
            look = true;
        }
        if (n > 0 && p[2].revents != 0) look = true;
        if (look && in.on_input) watch = in.on_input();
    }
}

int start_helper(const std::function<void(int fd)>& body, pid_t& pid, int& fd) {
    // Forking from a process with more threads would copy locks that no
    // thread in the child can ever release.
    if (thread_count() > 1) return EDEADLK;
    install_child_reaper();
    int fds[2];
    const int made = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    if (made != 0) return errno;
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &old);
    const pid_t child = fork();
    if (child == 0) {
        become_helper(fds[1]);
        try {
            body(3);
        } catch (...) {
        }
        _exit(0);
    }
    const int fork_error = errno;
    if (child > 0 && !track(child)) {
        // The table is full: this one is reaped by whoever waits for it.
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return fork_error;
    }
    pid = child;
    fd = fds[0];
    return 0;
}

void end_helper(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    reap_ended_helpers();
}

void give_up_child(pid_t pid) {
    if (pid <= 0) return;
    sigset_t child, old;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, &old);
    install_child_reaper();
    track(pid);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    end_helper(pid);
}

void reap_helper(pid_t pid) {
    if (pid <= 0) return;
    // The answers have ended: the helper is in its exit.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) break;
        timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
    reap_ended_helpers();
}

bool kill_and_wait(pid_t pid, long long until_ms) {
    if (pid <= 0) return true;
    kill(pid, SIGKILL);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) {
            reap_ended_helpers();
            return true;
        }
        if (monotonic_ms() >= until_ms) return false;
        timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
}

int live_helper_count() {
    reap_ended_helpers();
    int n = 0;
    for (const auto& slot : helper_pids) n += slot.load() > 0 ? 1 : 0;
    return n;
}

} // namespace vm::host
