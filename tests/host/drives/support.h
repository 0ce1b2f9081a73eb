// Shared pieces of the drive tests: temporary folders, child processes,
// the private mount namespace and its filesystems.
#pragma once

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
bool mount_tmpfs(const std::string& dir, const std::string& size);
// A loop-mounted ext4 image of size_mb megabytes with the label.
bool mount_ext4(const std::string& image, const std::string& dir, int size_mb, const std::string& label);

// A test FUSE filesystem (mode ok, hang or eio) at dir; its server's pid.
int mount_fuse(const std::string& dir, const std::string& mode);
// Unmounts it and ends its server (a hung request then fails at once).
void stop_fuse(int pid, const std::string& dir);

// Size and Avail of `df -B1` for a path; false when df failed.
bool df_b1(const std::string& path, unsigned long long& size, unsigned long long& avail);

// Parts of the program that have not landed yet (placeholders), from the
// build: the names in VMTEST_PENDING.
bool pending(const std::string& part);

} // namespace vmtest
