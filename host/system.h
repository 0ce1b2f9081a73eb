// The drives, files, environment and processes side of the Linux host.
#pragma once

#include <string>
#include <vector>

#include "frame/platform.h"

namespace vm::host {

class HostSystem {
public:
    // Reads the mount table (or VOLMETER_DRIVES) and assigns drive letters.
    // false with a message for standard error when the setting is malformed.
    bool init(std::string& error);

    int current_drive();
    int select_drive(int drive);
    int disk_free_space(int drive, DiskGeometry& out);
    DateTime date_time();
    void pause(int ms);
    int find_first(const std::string& pattern, int attribute_mask, std::string& found_name);
    int open_file(const std::string& path, FileMode mode);
    long read_file(int handle, void* buffer, std::size_t size);
    long write_file(int handle, const void* data, std::size_t size);
    long long seek_file(int handle, long long offset);
    long long file_size(int handle);
    int truncate_file(int handle, long long size);
    int close_file(int handle);
    std::string current_directory();
    bool environment(const std::string& name, std::string& value);
    std::string program_path();
    int run_program(const std::string& path, const std::vector<std::string>& arguments);
    void set_critical_error_handler(CriticalErrorHandler handler);
};

} // namespace vm::host
