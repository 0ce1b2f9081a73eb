// The drives of the Linux host: letters for mounted filesystems (or what
// VOLMETER_DRIVES names), their survey through the helpers, the current
// drive, and the drive a path on the command line names.
#pragma once

#include <functional>
#include <string>

#include "base/host_rules.h"
#include "base/platform.h"
#include "frame/options.h"
#include "host/linux/drives/letters.h"
#include "host/linux/guard/host_guard.h"

namespace vm::host {

class DriveService {
public:
    explicit DriveService(HostGuard& guard) : g_(guard) {}

    // Reads VOLMETER_DRIVES (or the mount table) and VOLMETER_TIMEOUT.
    // false with a message for standard error when a setting is malformed
    // or cannot work.
    bool init(std::string& error);
    // The same from given texts; nullptr stands for an unset variable.
    bool init_from(const std::string& mountinfo, const char* drives_setting, const char* timeout_setting,
                   std::string& error);

    const DriveMap& drive_map() const { return letters_.map(); }
    // The mount point of the filesystem that holds path ("/" when unknown).
    std::string mount_of(const std::string& path) const { return letters_.mount_of(path); }
    // The directory a path of the program stands for: a leading "X:" is
    // that drive's mount point, a relative path is taken from the current
    // directory. false for a letter without a drive.
    bool host_path(const std::string& path, std::string& out) const;
    // The current drive's directory, where the program is "in" it.
    std::string current_directory() const;

    // The filesystems holding the existing files or directories named on
    // the command line, asked in one go as the options' reader asks them.
    std::vector<PathAnswer> path_drives(const std::vector<std::string>& arguments);

    int current_drive() const { return current_; }
    // The drive made current when its directory can be entered; the number
    // of logical drives either way.
    int select_drive(int drive);
    int first_drive() const;
    // One survey of the request's drives, with their labels.
    void survey(const SurveyRequest& request, SurveyResult& out, const std::function<void(int)>& reading);
    // As the program ends: the helpers still at a query killed; the mounts
    // of those the kernel did not free by until_ms.
    std::vector<Held> end(long long until_ms) { return g_.batch.end(until_ms); }
    // The filesystem mounted at mount_point as the mount table names it
    // (see DriveLetters::identity_of), "" for none.
    std::string identity_of(const std::string& mount_point) const { return letters_.identity_of(mount_point); }

private:
    // The mount table as it is now.
    void refresh();
    Filesystem record_of(int drive, const DriveSlot& slot, const Answer& a) const;
    Job survey_job(const DriveSlot& slot) const;
    SurveyBatch::Query parallel_query(int key, const DriveSlot& slot) const;
    std::string absolute(const std::string& path) const;

    HostGuard& g_;
    DriveLetters letters_;
    bool table_fresh_ = false; // read by init, not yet used by a survey
    int current_ = 2;
    std::string cwd_; // the current drive's directory, where the program is "in" it
};

// The whole text of a file of /proc.
std::string read_proc_file(const char* path);

} // namespace vm::host
