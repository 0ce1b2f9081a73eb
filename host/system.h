// The drives, files, environment and processes side of the Linux host.
//
// Drive letters stand for mounted filesystems (or what VOLMETER_DRIVES
// names); every call that touches a drive's filesystem runs in a helper
// process with a deadline, so that a dead mount raises the critical error
// instead of hanging the program.
#pragma once

#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "frame/platform.h"
#include "host/mounts.h"
#include "host/statfs_helper.h"

namespace vm::host {

class HostSystem {
public:
    // Reads VOLMETER_DRIVES (or the mount table) and VOLMETER_TIMEOUT.
    // false with a message for standard error when a setting is malformed.
    bool init(std::string& error);
    // The same from given texts; nullptr stands for an unset variable.
    bool init_from(const std::string& mountinfo, const char* drives_setting, const char* timeout_setting,
                   std::string& error);

    const DriveMap& drive_map() const { return map_; }
    int timeout_ms() const { return timeout_ms_; }
    // The directory a path of the program stands for: a leading "X:" is
    // that drive's mount point. false for a letter without a drive.
    bool host_path(const std::string& path, std::string& out) const;

    // The drive holding an existing file or directory named on the command
    // line, as parse_options asks it (0 none, -1 no drive, -2 no answer).
    int path_drive(const std::string& argument);

    int current_drive();
    int select_drive(int drive);
    int disk_free_space(int drive, DiskGeometry& out);
    bool describe_drive(int drive, DriveInfo& out);
    int drive_label(int drive, std::string& utf8);
    DateTime date_time();
    long long unix_time_ms();
    std::string host_name();
    void pause(int ms);
    int find_first(const std::string& pattern, int attribute_mask, std::string& found_name);
    int open_file(const std::string& path, FileMode mode);
    long read_file(int handle, void* buffer, std::size_t size);
    long write_file(int handle, const void* data, std::size_t size);
    long long seek_file(int handle, long long offset);
    long long file_size(int handle);
    int truncate_file(int handle, long long size);
    int close_file(int handle);
    int append_file(const std::string& path, const std::string& data);
    int replace_file(const std::string& path, const std::string& data);
    int make_directory(const std::string& path);
    std::string current_directory();
    bool environment(const std::string& name, std::string& value);
    std::string program_path();
    int run_program(const std::string& path, const std::vector<std::string>& arguments);
    void set_critical_error_handler(CriticalErrorHandler handler);
    // Called before a call may wait for a drive (the terminal flushes).
    void set_wait_hook(std::function<void()> hook) { wait_hook_ = std::move(hook); }

    // What the helper does for a request; public for the helper's sake.
    static int serve_request(const std::string& request, std::string& data);

private:
    struct Guarded {
        HelperAnswer answer;
        bool not_ready = false; // and the handler did not ask for a retry
    };
    // Has the helper carry out a request (see serve_request); while the
    // drive is not ready, asks the critical-error handler whether to try
    // again.
    Guarded guarded(const std::vector<std::string>& request);
    // Asks the handler after a not-ready answer; true for a retry.
    bool retry_after_not_ready();
    void start_batch(int from_drive);
    int volume_label(int drive, std::string& found_name);
    std::string resolve_program(const std::string& path);

    DriveMap map_;
    std::vector<MountEntry> mounts_;
    int timeout_ms_ = 2000;
    int current_ = 2;
    CriticalErrorHandler handler_ = nullptr;
    std::function<void()> wait_hook_;
    StatfsBatch batch_;
    GuardHelper helper_{&serve_request};
    long long last_query_ms_ = 0;
    std::set<int> handles_;
    std::array<DriveInfo::Status, 27> last_status_{};
    std::array<StatfsAnswer, 27> last_answer_{};
};

// Parses VOLMETER_TIMEOUT (milliseconds, 1 to 3600000). false with a
// message when malformed.
bool parse_timeout_setting(const char* value, int& ms, std::string& error);

} // namespace vm::host
