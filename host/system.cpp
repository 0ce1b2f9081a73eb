#include "host/system.h"

namespace vm::host {
// Placeholder until the drives side lands: no drives, no files.
bool HostSystem::init(std::string&) { return true; }
int HostSystem::current_drive() { return 2; }
int HostSystem::select_drive(int) { return 3; }
int HostSystem::disk_free_space(int, DiskGeometry&) { return -1; }
DateTime HostSystem::date_time() { return {}; }
void HostSystem::pause(int) {}
int HostSystem::find_first(const std::string&, int, std::string&) { return 18; }
int HostSystem::open_file(const std::string&, FileMode) { return -1; }
long HostSystem::read_file(int, void*, std::size_t) { return -1; }
long HostSystem::write_file(int, const void*, std::size_t) { return -1; }
long long HostSystem::seek_file(int, long long) { return -1; }
long long HostSystem::file_size(int) { return -1; }
int HostSystem::truncate_file(int, long long) { return -1; }
int HostSystem::close_file(int) { return -1; }
std::string HostSystem::current_directory() { return "/"; }
bool HostSystem::environment(const std::string&, std::string&) { return false; }
std::string HostSystem::program_path() { return "/VOLMETER.EXE"; }
int HostSystem::run_program(const std::string&, const std::vector<std::string>&) { return -1; }
void HostSystem::set_critical_error_handler(CriticalErrorHandler) {}
} // namespace vm::host
