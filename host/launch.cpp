// The companion launch: the file the search found, started in the mount
// point of the drive that select_drive made current, with the terminal its
// own meanwhile.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/guard.h"
#include "host/paths.h"
#include "host/requests.h"
#include "host/system.h"
#include "host/term_signals.h"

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

std::string HostSystem::resolve_program(const std::string& path) {
    std::string p;
    if (!host_path(path, p)) return {};
    std::string dir, name;
    split_path(p, dir, name);
    if (name.empty()) return {};
    // The search names the file as a DOS pattern (MC.*) where the name has
    // no extension; any other wildcard would run whatever matches first.
    std::string stem = name.ends_with(".*") ? name.substr(0, name.size() - 2) : name;
    if (stem.find_first_of("*?") != std::string::npos) return {};
    if (stem.size() == name.size()) {
        const Guarded g = guarded(p, request_regular_file(p), "");
        if (!g.not_ready && g.answer.error == EPERM) note(p + ": passed over: " + g.answer.data, false);
        return !g.not_ready && g.answer.error == 0 ? p : std::string();
    }
    const Guarded g = guarded(dir, request_program(dir, name), "");
    if (g.not_ready || g.answer.error != 0) return {};
    const std::vector<std::string> answer = unpack_fields(g.answer.data);
    for (std::size_t i = 1; i < answer.size(); ++i) note(answer[i], false);
    if (answer.empty() || answer[0].empty()) return {};
    return join_path(dir, answer[0]);
}

int HostSystem::run_program(const std::string& path, const std::vector<std::string>& arguments) {
    const std::string file = resolve_program(path);
    if (file.empty() || current_ < 0 || !letters_.present(current_ + 1)) return -1;
    // The companion works on the drive as a whole: in its mount point.
    const std::string cwd = letters_.slot(current_ + 1).path;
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
        note_no_start(errno);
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
        note_no_start(fork_error);
    } else {
        // The change of directory may meet a mount that died since it was
        // entered: the exec is waited for with the deadline.
        int child_error = 0;
        bool started = false;
        if (wait_readable(fds[0], monotonic_ms() + timeout_ms_)) {
            ssize_t n = 0;
            while ((n = read(fds[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
            }
            started = n == 0;
        }
        if (started) {
            result = wait_for_companion(pid);
        } else {
            give_up_child(pid);
            if (child_error == 0) note(cwd + ": no answer within " + std::to_string(timeout_ms_) + " ms; not run", false);
        }
    }
    close(fds[0]);
    set_signal_action(SIGINT, &old_int, nullptr);
    set_signal_action(SIGQUIT, &old_quit, nullptr);
    return result;
}

} // namespace vm::host
