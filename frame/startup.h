// Start-up: command line, configuration, video mode, the first screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct StartupState {
    std::int16_t video_mode = 7;       // requested, then the mode in force: 0, 3 or 7
    bool batch_store = false;          // /A
    std::string config_extension = "CFG";
};

extern StartupState startup_state;

// The part of start-up that draws nothing and reads no file: the drive
// count, and the command line with its switches, range and paths.
void read_range(const std::vector<std::string>& arguments, const std::vector<int>& path_drives = {});
// path_drives: the drives holding the paths named on the command line; the
// range widens to include them and the first is selected.
void start_up(const std::vector<std::string>& arguments, const std::vector<int>& path_drives = {});
int parse_drive_range(std::string_view text);

} // namespace vm
