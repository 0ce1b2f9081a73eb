#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/linux/guard/process.h"
#include "host/linux/files/launch.h"
#include "host/linux/helper/paths.h"
#include "host/linux/term/term_signals.h"

extern char** environ;

namespace vm::host {

namespace {

// Waits for the companion. A hang-up meanwhile is passed on to it, and
// ends the program: nobody is left to take the terminal back.
int wait_for_companion(pid_t pid) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        if (signal_flags.exit_signal == SIGHUP) {
            kill(pid, SIGHUP);
            end_for_signal(SIGHUP);
        }
        int status = 0;
        if (pidfd < 0) {
            // No pidfd: a blocking wait that the signals still interrupt.
            const pid_t r = waitpid(pid, &status, 0);
            if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (r < 0 && errno != EINTR) return -1;
            continue;
        }
        pollfd p[2] = {{pidfd, POLLIN, 0}, {signal_wake_fd(), POLLIN, 0}};
        const int n = poll(p, p[1].fd >= 0 ? 2 : 1, -1);
        if (n < 0 && errno != EINTR) break;
        if (n > 0 && (p[1].revents & POLLIN) != 0 && signal_flags.exit_signal != SIGHUP) drain_signal_wake();
        if (n > 0 && p[0].revents != 0) break;
    }
    int status = 0;
    pid_t r = 0;
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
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
    // Like system(): the keyboard's interrupt keys are for the child.
    struct sigaction ignore{}, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    set_signal_action(SIGINT, &ignore, &old_int);
    set_signal_action(SIGQUIT, &ignore, &old_quit);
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
            result = wait_for_companion(pid);
        } else {
            give_up_child(pid);
            if (child_error == 0) g_.notes.note(cwd + ": no answer within " + std::to_string(g_.timeout_ms) + " ms; not run", false);
        }
    }
    close(fds[0]);
    set_signal_action(SIGINT, &old_int, nullptr);
    set_signal_action(SIGQUIT, &old_quit, nullptr);
    return result;
}

} // namespace vm::host
