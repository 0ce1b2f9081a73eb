#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "host/linux/guard/process.h"
#include "host/linux/files/launch.h"
#include "host/linux/helper/paths.h"
#include "host/linux/term/term_signals.h"

extern char** environ;

namespace vm::host {

namespace {

// The companion's pid while it runs, and a signal that is to end the
// program once it has ended.
volatile std::sig_atomic_t companion_pid = 0;
volatile std::sig_atomic_t end_after = 0;

// INT, TERM, HUP and QUIT while the companion runs: sent by a process, it
// is passed on to the companion, and the program ends when it does. The
// keyboard's Ctrl+C and Ctrl+\ reach the companion by themselves (it is
// in the terminal's foreground group) and are its own business; a
// hang-up from the terminal ends the program after it too.
void on_companion_signal(int sig, siginfo_t* info, void*) {
    const bool from_process = info != nullptr && info->si_code <= 0;
    if (from_process && companion_pid > 0) kill(static_cast<pid_t>(companion_pid), sig);
    if (from_process || sig == SIGHUP || sig == SIGTERM) end_after = sig;
    wake_waits();
}

// Whether the process is stopped now (not just reported stopped once).
bool stopped_now(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    const char* close_paren = std::strrchr(buf, ')');
    return close_paren != nullptr && (close_paren[2] == 'T' || close_paren[2] == 't');
}

// A companion that stopped by itself (SIGSTOP) would wait for ever: as a
// shell would, the program stops too, giving the shell its terminal, and
// both go on together; with no shell's job control above, it is continued.
void companion_stopped(pid_t pid) {
    if (!stopped_now(pid)) return;
    if (getpgrp() != getsid(0)) kill(0, SIGTSTP); // the whole job, as the suspend key does
    if (stopped_now(pid)) kill(pid, SIGCONT);
}

// Waits for the companion; its exit status, or -1.
int wait_for_companion(pid_t pid) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    pid_t r = 0;
    for (;;) {
        const int stops = signal_flags.stops;
        r = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (r == pid && WIFSTOPPED(status)) {
            // The suspend key stops the program with it: the shell goes on
            // with both. A stop of the companion's alone is handled here.
            timespec settle{0, 20'000'000};
            nanosleep(&settle, nullptr);
            if (signal_flags.stops == stops) companion_stopped(pid);
            continue;
        }
        if (r == pid || (r < 0 && errno != EINTR)) break;
        // A stop is not seen through the pidfd: looked for now and then.
        pollfd p[2] = {{pidfd, POLLIN, 0}, {signal_wake_fd(), POLLIN, 0}};
        const int n = poll(p, 2, pidfd >= 0 ? 100 : 20);
        if (n > 0 && (p[1].revents & POLLIN) != 0) drain_signal_wake();
    }
    if (pidfd >= 0) close(pidfd);
    return r == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

Launcher::Launcher(HostGuard& guard, DriveService& drives) : g_(guard), drives_(drives) {}

std::string Launcher::checked_program(const std::string& path) {
    std::string p;
    if (!drives_.host_path(path, p)) return {};
    // The file the search found, checked again as it is started.
    const Guarded g = g_.call(Job{drives_.mount_of(p), Op::regular_file, {p}});
    if (!g.not_ready && g.answer.error == EPERM) g_.notes.note(p + ": passed over: " + g.answer.reason, false);
    return !g.not_ready && g.answer.error == 0 ? p : std::string();
}

int Launcher::run_program(const std::string& path, const std::vector<std::string>& arguments) {
    const std::string file = checked_program(path);
    const int current = drives_.current_drive();
    if (file.empty() || current < 0 || current > 25 || !drives_.drive_map().slots[static_cast<std::size_t>(current + 1)].assigned) return -1;
    // The companion works on the drive as a whole: in its mount point.
    const std::string cwd = drives_.drive_map().slots[static_cast<std::size_t>(current + 1)].path;
    std::string dir, base;
    split_path(file, dir, base);
    std::vector<std::string> args;
    args.push_back(base);
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        g_.notes.note_no_start(errno);
        return -1;
    }
    // The exit signals are the companion's while it runs (see
    // on_companion_signal).
    constexpr int kPassed[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction pass{};
    struct sigaction old_actions[4]{};
    pass.sa_sigaction = on_companion_signal;
    pass.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&pass.sa_mask);
    end_after = 0;
    for (int i = 0; i < 4; ++i) set_signal_action(kPassed[i], &pass, &old_actions[i]);
    sigset_t all, old_mask;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &old_mask);
    const pid_t pid = fork();
    if (pid == 0) {
        // No handler of the program may run here: defaults, then unblocked.
        for (int s = 1; s < NSIG; ++s) {
            if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The report of a failed change of directory or exec; the pipe
        // closes unseen when the exec succeeds.
        if (chdir(cwd.c_str()) == 0) execve(file.c_str(), argv.data(), environ);
        const int e = errno;
        (void)!write(fds[1], &e, sizeof e);
        _exit(127);
    }
    const int fork_error = errno;
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    close(fds[1]);
    int result = -1;
    if (pid < 0) {
        g_.notes.note_no_start(fork_error);
    } else {
        // The change of directory may meet a mount that died since it was
        // entered: the exec is waited for with the deadline.
        int child_error = 0;
        bool started = false;
        if (wait_readable(fds[0], monotonic_ms() + g_.timeout_ms)) {
            ssize_t n = 0;
            while ((n = read(fds[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
            }
            started = n == 0;
        }
        if (started) {
            companion_pid = pid;
            result = wait_for_companion(pid);
            companion_pid = 0;
        } else {
            give_up_child(pid);
            if (child_error == 0) g_.notes.note(cwd + ": no answer within " + std::to_string(g_.timeout_ms) + " ms; not run", false);
        }
    }
    close(fds[0]);
    for (int i = 0; i < 4; ++i) set_signal_action(kPassed[i], &old_actions[i], nullptr);
    if (end_after != 0) end_for_signal(end_after);
    return result;
}

} // namespace vm::host
