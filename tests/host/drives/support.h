// Shared pieces of the drive tests: temporary folders, child processes,
// the private mount namespace and its filesystems.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace vmtest {

struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
};

// The folder and all in it, also while a program's helper is still
// writing there (a store's history is taken once the program has answered).
void remove_tree(const std::string& path);
void write_text(const std::string& path, const std::string& text, int mode = 0644);
std::string read_text(const std::string& path);
bool exists(const std::string& path);

struct Outcome {
    int exit_code = -1; // -1 when it did not exit normally or was killed
    bool timed_out = false;
    double seconds = 0;
    std::string out, err;
};

// Runs argv with the environment changed by env ("" value unsets), stdin
// closed, stdout and stderr captured; killed after timeout_s.
Outcome run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
            double timeout_s = 30);
// std::system with the command echoed on failure; true on exit code 0.
bool sh(const std::string& command);

// Enters a private mount namespace (once per process) with a fresh tmpfs
// on /mnt; false with the reason when the machine does not allow it.
bool enter_mount_namespace(std::string& why);
// In a test: the namespace entered, or the test skipped with the reason.
#define NEED_NAMESPACE()                                                                                   \
    do {                                                                                                   \
        std::string why_no_namespace;                                                                      \
        if (!vmtest::enter_mount_namespace(why_no_namespace)) GTEST_SKIP() << why_no_namespace;            \
    } while (0)
bool mount_tmpfs(const std::string& dir, const std::string& size);
// A loop-mounted ext4 image of size_mb megabytes with the label.
bool mount_ext4(const std::string& image, const std::string& dir, int size_mb, const std::string& label);

// A test FUSE filesystem at dir (see vmtest_fuse.cpp for the modes and
// the files); its server's pid. With uid, the server runs as that user
// and mounts through fusermount3, as a user's own FUSE mount (no
// allow_other).
int mount_fuse(const std::string& dir, const std::string& mode, const std::vector<std::string>& files = {}, int uid = -1);
// Unmounts it and ends its server (a hung request then fails at once).
void stop_fuse(int pid, const std::string& dir);

// Test FUSE filesystems, each unmounted and its server ended at the end
// of the scope.
struct FuseServers {
    std::vector<std::pair<int, std::string>> servers;
    bool add(const std::string& dir, const std::string& mode, int uid = -1) {
        const int pid = mount_fuse(dir, mode, {}, uid);
        if (pid > 0) servers.emplace_back(pid, dir);
        return pid > 0;
    }
    ~FuseServers() {
        for (const auto& [pid, dir] : servers) stop_fuse(pid, dir);
    }
};

// Size and Avail of `df -B1` for a path; false when df failed.
bool df_b1(const std::string& path, unsigned long long& size, unsigned long long& avail);

// Children of pid (this process by default) that have ended and were not reaped.
int zombie_children(int pid = 0);
// The volmeter process in a tmux pane: the pane's own, or its child where
// a shell stayed in between; 0 when there is none.
int program_in_pane(int pane_pid);
// Processes whose parent is pid.
std::vector<int> children_of(int pid);
// The process group of pid, -1 when it is gone.
int process_group(int pid);
// Whether a thread of pid waits for a FUSE server.
bool waits_for_fuse(int pid);

// A text quoted for the shell, whatever it holds.
std::string shell_quote(const std::string& s);

using Clock = std::chrono::steady_clock;
inline double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The program in a tmux window of 80 x 25 (or another size) on a server
// of our own, which thereby lives in this process's mount namespace.
class Tmux {
public:
    explicit Tmux(const std::string& command, int columns = 80, int rows = 25);
    ~Tmux();
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;
    std::string screen();
    // The pane's rows, trailing blanks cut, as many as it has.
    std::vector<std::string> rows();
    void keys(const std::string& k);
    // Text typed as it stands, then Enter.
    void type_line(const std::string& text);
    // Pastes text into the pane as tmux does, in brackets where the pane
    // asked for bracketed paste.
    void paste(const std::string& text);
    // A tmux format (such as #{alternate_on}) of the pane, expanded.
    std::string display(const std::string& format);
    bool dead();
    int pid();
    // Waits until the screen holds text (or not); false after timeout_s.
    bool wait_for(const std::string& text, double timeout_s, bool present = true);
    bool wait_dead(double timeout_s);

private:
    void tmux(const std::string& args);
    std::string output(const std::string& args);
    TempDir dir_;
    std::string socket_;
    int rows_ = 25;
};

} // namespace vmtest
