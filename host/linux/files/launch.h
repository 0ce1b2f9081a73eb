// The companion launch: the file the search found, started in the mount
// point of the drive that select_drive made current, with the terminal its
// own meanwhile.
#pragma once

#include <string>
#include <vector>

#include "host/linux/drives/drive_service.h"
#include "host/linux/guard/host_guard.h"

namespace vm::host {

class Launcher {
public:
    Launcher(HostGuard& guard, DriveService& drives);
    // Runs the program file with its arguments in the current drive's mount
    // point, never through a shell, and waits until it ends: its exit
    // status, or -1 when it was not started.
    int run_program(const std::string& path, const std::vector<std::string>& arguments);

private:
    // The file as a host path when it is a regular file the user can trust.
    std::string checked_program(const std::string& path);
    HostGuard& g_;
    DriveService& drives_;
};

} // namespace vm::host
