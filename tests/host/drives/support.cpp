/*
 * Runs programs, shell commands and an emulated terminal for the host tests, mounts their file
 * systems and reads process states from /proc. The program under test goes through run, which
 * captures both output streams under a deadline, or through a Tmux object, which keeps it on a
 * private tmux server inside a temporary folder. The mount helpers expect enter_mount_namespace to
 * have succeeded first, so that their mounts stay out of the host. Failures come back as return
 * values for the tests to check.
 */
#include "support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vmtest {

namespace fs = std::filesystem;

// mkdtemp fills in the X's of tmpl in place. When it fails, path stays empty and the destructor
// removes nothing.
TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vmdrives-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path = tmpl;
}

TempDir::~TempDir() {
    if (!path.empty()) remove_tree(path);
}

void remove_tree(const std::string& path) {
    // The history takes a store's lines once the program has answered:
    // its helper may still be writing here when the program has ended.
    std::error_code ec;
    // The comma runs remove_all and then tests ec, so the loop ends at the first success; a path
    // already gone is no error. 100 tries with 20 ms pauses give up after about two seconds,
    // without a report.
    for (int i = 0; i < 100 && (fs::remove_all(path, ec), ec); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void write_text(const std::string& path, const std::string& text, int mode) {
    // The unnamed stream is closed at the end of this statement, so the text is written out before
    // chmod, which sets the mode regardless of the umask.
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

// A file that cannot be opened reads as empty text; the /proc readers below count on that for a
// process that has ended.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// The entries of env are laid over the inherited environment, an empty value removing the
// variable. argv[0] must be a path, since execv does not search PATH.
Outcome run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, double timeout_s) {
    Outcome o;
    int out[2], err[2];
    // Close-on-exec drops the original pipe ends in the program; the copies dup2 makes on 1 and 2
    // do not carry the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return o;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (const auto& [k, v] : env) {
            if (v.empty()) unsetenv(k.c_str());
            else setenv(k.c_str(), v.c_str(), 1);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv failed. _exit keeps the child from running the test process's
        // exit handlers and flushing its copied buffers.
        _exit(127);
    }
    // The parent's own write ends must go, or the reads below would never see the end of a stream.
    close(out[1]);
    close(err[1]);
    // Read both streams to their end: a helper that kept them open would
    // show here as a time-out.
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_streams = 2;
    bool killed = false;
    while (open_streams > 0) {
        const double left = timeout_s - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (left <= 0) {
            o.timed_out = true;
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // The added millisecond keeps a short remainder from becoming a zero wait: 0.0004 s left
        // polls for 1 ms, not 0. A time-out or an interrupted poll goes back to the deadline
        // check.
        if (poll(p, 2, static_cast<int>(left * 1000) + 1) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A finished stream has fd -1, which poll skips. POLLHUP counts too, because a closed
            // pipe with nothing left to read may report only that, and the read of 0 bytes then
            // ends the stream.
            if (p[i].fd < 0 || (p[i].revents & (POLLIN | POLLHUP)) == 0) continue;
            char buf[4096];
            const ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(p[i].fd);
                p[i].fd = -1;
                --open_streams;
            } else {
                (i == 0 ? o.out : o.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    for (auto& q : p) {
        if (q.fd >= 0) close(q.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // After a time-out or death by a signal, exit_code keeps its initial value.
    if (!killed && WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
    return o;
}

bool sh(const std::string& command) {
    // r is a wait status, not the exit code: a command ending with 1 is reported as 256.
    const int r = std::system((command + " >/tmp/vmdrives-sh.log 2>&1").c_str());
    if (r != 0) std::fprintf(stderr, "command failed (%d): %s\n%s", r, command.c_str(), read_text("/tmp/vmdrives-sh.log").c_str());
    return r == 0;
}

// Tried once per process, since the result is kept in statics; later calls repeat the answer and
// the reason. The mounts are made private recursively before the first new one, or a shared root
// would pass it on to the host. The tmpfs on /mnt then gives the tests a place for mount points
// without touching the host's folder.
bool enter_mount_namespace(std::string& why) {
    static int state = 0; // 0 not tried, 1 inside, -1 refused
    static std::string reason;
    if (state == 0) {
        if (geteuid() != 0) {
            reason = "needs root for a private mount namespace";
            state = -1;
        } else if (unshare(CLONE_NEWNS) != 0) {
            reason = std::string("unshare(CLONE_NEWNS) refused: ") + std::strerror(errno);
            state = -1;
        } else if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            reason = std::string("cannot make the mounts private: ") + std::strerror(errno);
            state = -1;
        } else if (mount("vmtest", "/mnt", "tmpfs", 0, "size=1m,mode=755") != 0) {
            reason = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            state = -1;
        } else {
            state = 1;
        }
    }
    why = reason;
    return state == 1;
}

// Mode 755 lets an ordinary user reach what root puts there, but not write to it.
bool mount_tmpfs(const std::string& dir, const std::string& size) {
    fs::create_directories(dir);
    return mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size + ",mode=755").c_str()) == 0;
}

bool mount_ext4(const std::string& image, const std::string& dir, int size_mb, const std::string& label) {
    fs::create_directories(dir);
    // truncate only sets the length, so the image takes up space as it is written. The names stand
    // in plain single quotes and must not contain one.
    return sh("truncate -s " + std::to_string(size_mb) + "M '" + image + "'") &&
           sh("mkfs.ext4 -q -F -L '" + label + "' '" + image + "'") &&
           sh("mount -o loop '" + image + "' '" + dir + "'");
}

// Returns the pid of the file system's server, for stop_fuse to end, or -1. With uid 0 or above,
// the server runs as that user, who is first made owner of the mount point.
int mount_fuse(const std::string& dir, const std::string& mode, const std::vector<std::string>& files, int uid) {
    fs::create_directories(dir);
    if (uid >= 0 && chown(dir.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(uid)) != 0) return -1;
    std::vector<std::string> argv = {VMTEST_FUSE, mode, dir};
    argv.insert(argv.end(), files.begin(), files.end());
    std::vector<char*> args;
    // These pointers lead into argv's strings, so argv must not change from here on.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        if (uid >= 0) {
            const auto id = static_cast<uid_t>(uid);
            // The groups go first and the user last: once the uid is given up, the process may no
            // longer change its groups.
            if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) _exit(126);
        }
        execv(VMTEST_FUSE, args.data());
        _exit(127);
    }
    // Mounted once the mount table shows it.
    for (int i = 0; i < 500; ++i) {
        // The blanks around dir make it match a whole field: /mnt/a is not found in /mnt/ab. 500
        // rounds of 10 ms wait about five seconds.
        if (read_text("/proc/self/mountinfo").find(" " + dir + " ") != std::string::npos) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop_fuse(pid, "");
    return -1;
}

void stop_fuse(int pid, const std::string& dir) {
    if (!dir.empty()) umount2(dir.c_str(), MNT_DETACH);
    // A pid of 0 or -1 would make kill signal a whole group or nearly all processes.
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

bool df_b1(const std::string& path, unsigned long long& size, unsigned long long& avail) {
    const Outcome o = run({"/usr/bin/df", "-B1", "--output=size,avail", path});
    if (o.exit_code != 0) return false;
    // The first two words are df's column headings; the two numbers after them are bytes.
    std::istringstream in(o.out);
    std::string h1, h2;
    return static_cast<bool>(in >> h1 >> h2 >> size >> avail);
}

namespace {
// State and parent of a process from /proc; false when it is gone.
bool proc_stat(const std::string& pid, char& state, int& parent) {
    const std::string stat = read_text("/proc/" + pid + "/stat");
    // The command name in parentheses may itself hold blanks or parentheses, so the fields are
    // counted from the last one. In "12 (a b) S 7" it is at 7, and reading from 9 gives S and 7.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) return false;
    std::istringstream in(stat.substr(close + 2));
    return static_cast<bool>(in >> state >> parent);
}
} // namespace

std::vector<int> children_of(int pid) {
    std::vector<int> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        // Only the numeric folders are processes. One that ends before its stat is read is left
        // out.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (proc_stat(name, state, parent) && parent == pid) out.push_back(std::stoi(name));
    }
    return out;
}

int process_group(int pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream in(stat.substr(close + 2));
    char state = 0;
    int parent = 0, group = -1;
    in >> state >> parent >> group;
    return group;
}

bool waits_for_fuse(int pid) {
    std::error_code ec;
    // Looks at each thread, since one may hang while the others run. With the process gone, ec
    // makes the loop empty and the answer false.
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string wchan = read_text(t.path().string() + "/wchan");
        if (wchan.find("fuse") != std::string::npos || wchan.find("request_wait_answer") != std::string::npos) return true;
    }
    return false;
}

// The pane's process may be the program itself or a shell with the program as direct child; 0
// means neither. comm ends in a newline, so the whole name is compared.
int program_in_pane(int pane_pid) {
    const auto comm = [](int pid) { return read_text("/proc/" + std::to_string(pid) + "/comm"); };
    if (comm(pane_pid) == "volmeter\n") return pane_pid;
    for (const int child : children_of(pane_pid)) {
        if (comm(child) == "volmeter\n") return child;
    }
    return 0;
}

int zombie_children(int pid) {
    int n = 0;
    // A pid of 0 stands for the test process itself.
    for (const int child : children_of(pid != 0 ? pid : getpid())) {
        char state = 0;
        int parent = 0;
        if (proc_stat(std::to_string(child), state, parent) && state == 'Z') ++n;
    }
    return n;
}

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

Tmux::Tmux(const std::string& command, int columns, int rows) : rows_(rows) {
    socket_ = dir_.path + "/tmux.sock";
    // The sleeping window keeps the session alive while remain-on-exit is set; only then does the
    // program start, so that even one ending at once leaves its pane to be read.
    tmux("-f /dev/null new-session -d -s vm -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " 'sleep 600'");
    tmux("set-option -g remain-on-exit on");
    tmux("new-window -t vm -n prog " + shell_quote(command));
}

// Runs before the member dir_ is destroyed, while the socket is still there.
Tmux::~Tmux() { tmux("kill-server"); }
std::string Tmux::screen() { return output("capture-pane -p -t vm:prog"); }
void Tmux::keys(const std::string& k) { tmux("send-keys -t vm:prog " + k); }
void Tmux::type_line(const std::string& text) {
    // With -l the text is typed letter by letter even if it spells a key name; Enter must
    // therefore be sent on its own.
    tmux("send-keys -t vm:prog -l " + shell_quote(text));
    tmux("send-keys -t vm:prog Enter");
}
void Tmux::paste(const std::string& text) {
    tmux("set-buffer -b vm " + shell_quote(text));
    tmux("paste-buffer -p -b vm -t vm:prog");
}
std::string Tmux::display(const std::string& format) {
    std::string out = output("display-message -p -t vm:prog " + shell_quote(format));
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}
std::vector<std::string> Tmux::rows() {
    std::vector<std::string> out;
    std::istringstream in(screen());
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.push_back(line);
    }
    // Fills up with empty rows or cuts, so callers can index up to the height given to the
    // constructor.
    out.resize(static_cast<std::size_t>(rows_));
    return out;
}
bool Tmux::dead() { return output("display-message -p -t vm:prog '#{pane_dead}'").starts_with("1"); }
int Tmux::pid() { return std::atoi(output("display-message -p -t vm:prog '#{pane_pid}'").c_str()); }

// With present false it waits for the text to disappear instead.
bool Tmux::wait_for(const std::string& text, double timeout_s, bool present) {
    const auto t0 = Clock::now();
    while (since(t0) < timeout_s) {
        if ((screen().find(text) != std::string::npos) == present) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool Tmux::wait_dead(double timeout_s) {
    const auto t0 = Clock::now();
    while (!dead() && since(t0) < timeout_s) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Asks once more, so a program that ended during the last pause still counts.
    return dead();
}

void Tmux::tmux(const std::string& args) { std::system(("tmux -S " + socket_ + " " + args + " >/dev/null 2>&1").c_str()); }

// args pass through the shell, so callers quote them. The shell empties the file before tmux runs,
// so a failed call gives empty text, not the previous answer.
std::string Tmux::output(const std::string& args) {
    const std::string file = dir_.path + "/out";
    std::system(("tmux -S " + socket_ + " " + args + " >" + file + " 2>/dev/null").c_str());
    return read_text(file);
}

} // namespace vmtest
