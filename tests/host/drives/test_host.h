// The Linux host's services for the tests: drives and files as a run
// makes them, with the survey's answers kept for the questions after it.
#pragma once

#include <cstdint>
#include <string>

#include "host/linux/linux_platform.h"
#include "support.h"

namespace vmtest {

struct Geometry {
    std::uint32_t sectors_per_cluster = 1;
    std::uint32_t bytes_per_sector = 0;
    std::uint64_t total_clusters = 0;
    std::uint64_t available_clusters = 0;
};

class TestHost {
public:
    vm::host::LinuxHost host;

    bool init_from(const std::string& mountinfo, const char* drives, const char* timeout, std::string& error) {
        return host.drives.init_from(mountinfo, drives, timeout, error);
    }
    // The drives of this process's mount table, or exactly those of a
    // VOLMETER_DRIVES value.
    bool init(const char* drives, const char* timeout, std::string& error) {
        return init_from(read_text("/proc/self/mountinfo"), drives, timeout, error);
    }
    const vm::host::DriveMap& drive_map() const { return host.drives.drive_map(); }
    int select_drive(int d) { return host.drives.select_drive(d); }
    int current_drive() const { return host.drives.current_drive(); }
    std::string current_directory() const { return host.drives.current_directory(); }
    void set_critical_error_handler(vm::CriticalErrorHandler h) { host.guard.handler = h; }

    // A survey of first..last; its answers stay for the questions below.
    const vm::SurveyResult& survey(int first, int last) {
        vm::SurveyRequest request;
        request.first = first;
        request.last = last;
        host.drives.survey(request, last_, [](int) {});
        return last_;
    }
    const vm::Filesystem* record(int d) const {
        for (const auto& fs : last_.filesystems) {
            if (fs.letter == d) return &fs;
        }
        return nullptr;
    }
    // The figures of drive d from the last survey that asked it (d alone
    // when none did): 0, or -1 when it did not answer or is no drive.
    int free_space(int d, Geometry& g) {
        if (record(d) == nullptr) survey(d, d);
        const vm::Filesystem* fs = record(d);
        if (fs == nullptr || fs->status != vm::Filesystem::Status::ok) return -1;
        g = Geometry{1, 1, fs->size, fs->avail};
        return 0;
    }
    bool describe_drive(int d, vm::Filesystem& out) const {
        const vm::Filesystem* fs = record(d);
        if (fs == nullptr) return false;
        out = *fs;
        return true;
    }
    vm::Located locate(const std::string& dir, const std::string& pattern, vm::Want want = vm::Want::name) {
        return host.files.locate_file({dir}, pattern, want);
    }

private:
    vm::SurveyResult last_;
};

} // namespace vmtest
