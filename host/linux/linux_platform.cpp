#include "host/linux/linux_platform.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/places.h"
#include "host/linux/guard/process.h"
#include "host/linux/drives/mounts.h"
#include "host/linux/guard/stuck_record.h"
#include "host/linux/helper/paths.h"

namespace vm::host {

namespace {

// Standard streams that are closed would otherwise be handed out as the
// descriptors of files and pipes, and a write meant for the terminal
// would land in them.
void fill_closed_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (n >= 0 && n != fd) {
            dup2(n, fd);
            close(n);
        }
    }
}

} // namespace

bool LinuxHost::init(std::string& error) {
    fill_closed_standard_streams();
    // The first helper gets ready while the mount table is read.
    guard.guard.start_early();
    if (!drives.init(error)) return false;
    files.set_listings_file(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* home = std::getenv("HOME");
    runtime_dir_ = runtime != nullptr ? runtime : "";
    home_ = home != nullptr ? home : "";
    load_stuck();
    return true;
}

namespace {
// The mount point, the last field of an identity, as the mount table has it.
std::string mount_of_identity(const std::string& identity) {
    const std::size_t cut = identity.rfind(' ');
    return cut == std::string::npos ? std::string() : unescape_mount_field(identity.substr(cut + 1));
}
} // namespace

void LinuxHost::load_stuck() {
    boot_ = boot_id();
    if (boot_.empty()) return;
    const std::string near = !runtime_dir_.empty() && runtime_dir_[0] == '/' ? runtime_dir_ : home_.empty() ? "/" : home_;
    const Answer a = guard.run({Job{drives.mount_of(near), Op::read_stuck, {runtime_dir_, home_}}}).front();
    if (a.status != Answer::Status::done || a.error != 0) return;
    std::vector<StuckRecord> records;
    if (!parse_stuck_records(a.data, boot_, records)) {
        had_records_ = !a.data.empty(); // of another boot, or garbled: written anew
        return;
    }
    had_records_ = !records.empty();
    for (StuckRecord& r : records) {
        if (!still_there(r)) continue;
        const std::string mount = mount_of_identity(r.identity);
        if (!mount.empty() && drives.identity_of(mount) == r.identity) {
            guard.remembered[mount] = std::move(r);
        } else {
            elsewhere_.push_back(std::move(r));
        }
    }
}

std::string LinuxHost::at_exit() {
    files.at_exit();
    // Helpers stuck on a dead mount go with the program where the kernel
    // lets them.
    const long long until = monotonic_ms() + 200;
    std::vector<Held> held = guard.guard.end(until);
    for (auto& h : drives.end(until)) held.push_back(std::move(h));
    std::vector<StuckRecord> records;
    std::string line;
    for (std::size_t i = 0; i < held.size(); ++i) {
        const Held& h = held[i];
        StuckRecord r{h.pid, process_start_time(h.pid), drives.identity_of(h.mount)};
        line += (line.empty() ? "" : ", ") + h.mount;
        if (i + 1 == held.size() || held[i + 1].pid != h.pid) line += " (pid " + std::to_string(h.pid) + ")";
        if (r.start == 0 || r.identity.empty()) continue;
        const bool known = std::any_of(records.begin(), records.end(),
                                       [&](const StuckRecord& o) { return o.pid == r.pid && o.identity == r.identity; });
        if (!known) records.push_back(std::move(r));
    }
    for (const auto& [mount, r] : guard.remembered) {
        if (still_there(r)) records.push_back(r);
    }
    for (const StuckRecord& r : elsewhere_) {
        if (still_there(r)) records.push_back(r);
    }
    if (!boot_.empty() && (!records.empty() || had_records_)) {
        const std::string near = !runtime_dir_.empty() && runtime_dir_[0] == '/' ? runtime_dir_ : home_.empty() ? "/" : home_;
        const std::string text = records.empty() ? std::string() : format_stuck_records(boot_, records);
        guard.run({Job{drives.mount_of(near), Op::write_stuck, {runtime_dir_, home_, text}}});
    }
    if (line.empty()) return line;
    return "helper processes the kernel does not end, stuck on " + line +
           "; not asked again while they stay";
}

LinuxPlatform::LinuxPlatform(HostTerminal& terminal, LinuxHost& host) : term_(terminal), host_(host) {
    // What the screen says ("Reading Drive D", the prompt gone after R)
    // shows while a drive keeps the program waiting, and only then.
    set_guard_wait_hook([this] { term_.flush_later(); });
    set_guard_input(term_.input_fd(), [this] { return term_.take_input_while_waiting(); });
}

DateTime LinuxPlatform::date_time() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    DateTime d;
    d.year = t.tm_year + 1900;
    d.month = t.tm_mon + 1;
    d.day = t.tm_mday;
    d.hour = t.tm_hour;
    d.minute = t.tm_min;
    d.second = std::min(t.tm_sec, 59);
    d.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    return d;
}

long long LinuxPlatform::unix_time_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string LinuxPlatform::host_name() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    return buf;
}

long long LinuxPlatform::monotonic_ms() { return vm::host::monotonic_ms(); }

long long LinuxPlatform::monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void LinuxPlatform::pause(int ms) {
    term_.flush();
    if (ms <= 0) return;
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool LinuxPlatform::environment(const std::string& name, std::string& value) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return false;
    value = v;
    return true;
}

std::string LinuxPlatform::program_path() {
    if (own_path_.empty()) {
        // The kernel's own record of it, links resolved: nothing of the
        // program's filesystem is asked, so a dead mount cannot hold it up.
        char buf[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        own_path_ = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : host_.drives.current_directory() + "/volmeter";
    }
    // The core names the help and store files after the program's path.
    return join_path(folder_of(own_path_), "VOLMETER.EXE", '/');
}

StateFolder LinuxPlatform::state_folder(const std::string& named) {
    program_path();
    return host_.files.state_folder(named, folder_of(own_path_));
}

int LinuxPlatform::run_program(const std::string& path, const std::vector<std::string>& args) {
    term_.suspend();
    const int r = host_.launcher.run_program(path, args);
    term_.resume();
    return r;
}

void LinuxPlatform::error_line(const std::string& text) {
    // On a terminal the line would land in the screen: it waits for the end.
    if (!term_.headless()) {
        error_lines_.push_back(text);
        return;
    }
    std::fprintf(stderr, "volmeter: %s\n", text.c_str());
}

void LinuxPlatform::end_program(int exit_code) {
    // The screen the program leaves is not painted: the alternate screen
    // goes with it.
    term_.close_at_exit();
    const std::string held = host_.at_exit();
    for (const auto& line : error_lines_) std::fprintf(stderr, "volmeter: %s\n", line.c_str());
    if (!held.empty()) std::fprintf(stderr, "volmeter: %s\n", held.c_str());
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

} // namespace vm::host
