#include "host/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "host/dos_match.h"
#include "host/labels.h"
#include "textwin/cp437.h"

extern char** environ;

namespace vm::host {

namespace {

// Answers of one survey older than this belong to an earlier survey.
constexpr long long kBatchReuseMs = 1000;

// DOS error numbers the core sees as non-zero results.
constexpr int kPathNotFound = 3;
constexpr int kInvalidDrive = 15;
constexpr int kNoMoreFiles = 18;
constexpr int kNotReady = 21;

std::string read_text_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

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

std::string real_cwd() {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) == nullptr) return "/";
    return buf;
}

bool is_dos_letter_prefix(const std::string& p) {
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

int drive_of_letter(char c) { return (c >= 'a' ? c - 'a' : c - 'A') + 1; }

std::string join(const std::string& dir, const std::string& rest) {
    if (rest.empty()) return dir;
    if (rest[0] == '/') return dir == "/" ? rest : dir + rest;
    return dir == "/" ? "/" + rest : dir + "/" + rest;
}

// The helper keeps the directory it started in: it is given full paths.
std::string absolute(const std::string& dir) {
    if (!dir.empty() && dir[0] == '/') return dir;
    return dir == "." ? real_cwd() : join(real_cwd(), dir);
}

// Splits a path into its directory and its last part.
void split_path(const std::string& p, std::string& dir, std::string& name) {
    const auto cut = p.rfind('/');
    if (cut == std::string::npos) {
        dir = ".";
        name = p;
    } else {
        dir = cut == 0 ? "/" : p.substr(0, cut);
        name = p.substr(cut + 1);
    }
}

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fa = a[i], fb = b[i];
        if (fa >= 'a' && fa <= 'z') fa = static_cast<char>(fa - 32);
        if (fb >= 'a' && fb <= 'z') fb = static_cast<char>(fb - 32);
        if (fa != fb) return false;
    }
    return true;
}

// The best match of a DOS pattern among the regular files of dir: the
// file whose whole name is the pattern (without an added ".*") first, then
// in name order. 0 and the name in found, ENOENT and friends for a
// directory that cannot be read, 0 with found empty for no match.
int match_in_directory(const std::string& dir, const std::string& pattern, bool hidden_too, bool executable_only,
                       std::string& found) {
    found.clear();
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), &closedir);
    if (!d) return errno;
    std::string stem = pattern;
    if (stem.size() >= 2 && stem.ends_with(".*")) stem.resize(stem.size() - 2);
    int best_rank = 3;
    for (;;) {
        errno = 0;
        dirent* e = readdir(d.get());
        if (e == nullptr) {
            if (errno != 0) return errno;
            break;
        }
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (name[0] == '.' && !hidden_too) continue; // dot-files are hidden
        if (!dos_match(pattern, name)) continue;
        const std::string full = join(dir, name);
        struct stat st{};
        if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue; // directories never match
        if (executable_only && access(full.c_str(), X_OK) != 0) continue;
        const int rank = iequal(name, pattern) || iequal(name, stem) ? 0 : 1;
        if (rank < best_rank || (rank == best_rank && name < found)) {
            best_rank = rank;
            found = name;
        }
    }
    return 0;
}

} // namespace

bool parse_timeout_setting(const char* value, int& ms, std::string& error) {
    if (value == nullptr || *value == '\0') return true;
    long long v = 0;
    const char* p = value;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > 3600000) break;
    }
    if (*p != '\0' || p == value || v < 1 || v > 3600000) {
        error = "VOLMETER_TIMEOUT: malformed value \"" + std::string(value) +
                "\" (expected milliseconds from 1 to 3600000, e.g. 2000)";
        return false;
    }
    ms = static_cast<int>(v);
    return true;
}

bool HostSystem::init(std::string& error) {
    fill_closed_standard_streams();
    return init_from(read_text_file("/proc/self/mountinfo"), std::getenv("VOLMETER_DRIVES"),
                     std::getenv("VOLMETER_TIMEOUT"), error);
}

bool HostSystem::init_from(const std::string& mountinfo, const char* drives_setting, const char* timeout_setting,
                           std::string& error) {
    mounts_ = parse_mountinfo(mountinfo);
    timeout_ms_ = 2000;
    if (!parse_timeout_setting(timeout_setting, timeout_ms_, error)) return false;
    if (drives_setting != nullptr && *drives_setting != '\0') {
        if (!parse_drives_setting(drives_setting, map_, error)) return false;
        // What the mount table knows about the filesystem behind each path.
        for (auto& s : map_.slots) {
            if (!s.assigned) continue;
            if (const MountEntry* m = mount_holding(mounts_, s.path)) {
                s.source = m->source;
                s.fstype = m->fstype;
                s.major = m->major;
                s.minor = m->minor;
            }
        }
    } else {
        map_ = assign_drive_letters(mounts_);
    }
    const int d = drive_holding(map_, mounts_, real_cwd());
    current_ = d != 0 ? d - 1 : 2;
    return true;
}

bool HostSystem::host_path(const std::string& path, std::string& out) const {
    if (!is_dos_letter_prefix(path)) {
        out = path;
        return true;
    }
    const DriveSlot& s = map_.slots[static_cast<std::size_t>(drive_of_letter(path[0]))];
    if (!s.assigned) return false;
    out = join(s.path, path.substr(2));
    return true;
}

int HostSystem::path_drive(const std::string& argument) {
    std::string path = argument;
    if (path == "~" || path.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') return 0;
        path = std::string(home) + path.substr(1);
    }
    const Guarded g = guarded({"realpath", absolute(path)});
    if (g.not_ready) return -2;
    if (g.answer.error != 0) return 0;
    const int d = drive_holding(map_, mounts_, g.answer.data);
    return d != 0 ? d : -1;
}

void HostSystem::set_critical_error_handler(CriticalErrorHandler handler) { handler_ = handler; }

bool HostSystem::retry_after_not_ready() { return handler_ != nullptr && handler_(0x00) == 1; }

HostSystem::Guarded HostSystem::guarded(const std::vector<std::string>& request) {
    const std::string packed = pack_fields(request);
    for (;;) {
        if (wait_hook_) wait_hook_();
        Guarded g;
        g.answer = helper_.call(timeout_ms_, packed);
        const bool not_ready =
            g.answer.status != HelperAnswer::Status::done || errno_means_not_ready(g.answer.error);
        if (!not_ready) return g;
        if (!retry_after_not_ready()) {
            g.not_ready = true;
            return g;
        }
    }
}

int HostSystem::serve_request(const std::string& request, std::string& data) {
    const auto f = unpack_fields(request);
    if (f.empty()) return EINVAL;
    const std::string& op = f[0];
    if (op == "enter" && f.size() == 2) {
        // Whether the directory can be entered; the helper keeps no hold on it.
        const int r = chdir(f[1].c_str()) == 0 ? 0 : errno;
        if (r == 0 && chdir("/") != 0) return errno;
        return r;
    }
    if (op == "realpath" && f.size() == 2) {
        char buf[PATH_MAX];
        if (realpath(f[1].c_str(), buf) == nullptr) return errno;
        data = buf;
        return 0;
    }
    if (op == "match" && f.size() == 4) return match_in_directory(f[1], f[2], f[3] == "1", false, data);
    if (op == "program" && f.size() == 3) {
        // An executable match first, any other only when there is none.
        int e = match_in_directory(f[1], f[2], true, true, data);
        if (e == 0 && data.empty()) e = match_in_directory(f[1], f[2], true, false, data);
        return e;
    }
    if (op == "label" && f.size() == 5) {
        struct statvfs st{};
        if (statvfs(f[1].c_str(), &st) != 0) return errno;
        const auto number = [](const std::string& t) { return static_cast<unsigned>(std::strtoul(t.c_str(), nullptr, 10)); };
        data = vm::host::volume_label(device_node(f[2], number(f[3]), number(f[4])));
        return 0;
    }
    return EINVAL;
}

// --- drives ------------------------------------------------------------------

int HostSystem::current_drive() { return current_; }

int HostSystem::select_drive(int drive) {
    if (drive >= 0 && drive < 26 && drive != current_) {
        const DriveSlot& s = map_.slots[static_cast<std::size_t>(drive + 1)];
        if (s.assigned) {
            const std::string path = s.path;
            const Guarded g = guarded({"enter", path});
            if (!g.not_ready && g.answer.error == 0 && chdir(path.c_str()) == 0) current_ = drive;
        }
    }
    return map_.highest();
}

void HostSystem::start_batch(int from_drive) {
    std::vector<std::pair<int, std::string>> drives;
    for (int d = from_drive; d <= 26; ++d) {
        const DriveSlot& s = map_.slots[static_cast<std::size_t>(d)];
        if (s.assigned) drives.emplace_back(d, s.path);
    }
    batch_.start(drives, timeout_ms_);
}

int HostSystem::disk_free_space(int drive, DiskGeometry& out) {
    if (drive < 1 || drive > 26 || !map_.slots[static_cast<std::size_t>(drive)].assigned) return -1;
    bool fresh = false;
    for (;;) {
        // The drives of one survey come one after the other: the first
        // asks them all at once, the others take their answers.
        if (fresh || !batch_.pending(drive) || monotonic_ms() - last_query_ms_ > kBatchReuseMs) start_batch(drive);
        if (wait_hook_) wait_hook_();
        const StatfsAnswer a = batch_.take(drive);
        last_query_ms_ = monotonic_ms();
        const auto i = static_cast<std::size_t>(drive);
        last_answer_[i] = a;
        last_status_[i] = a.status == StatfsAnswer::Status::ok ? DriveInfo::Status::ok
                          : a.status == StatfsAnswer::Status::timeout ? DriveInfo::Status::timeout
                                                                      : DriveInfo::Status::not_ready;
        if (a.status == StatfsAnswer::Status::ok) {
            out = DiskGeometry{};
            out.sectors_per_cluster = 1;
            out.bytes_per_sector = static_cast<std::uint32_t>(a.frsize);
            out.total_clusters = a.blocks;
            out.available_clusters = a.bavail;
            return 0;
        }
        // A path that is gone, or cannot be entered, is no drive.
        if (a.status == StatfsAnswer::Status::error && !errno_means_not_ready(a.error)) return -1;
        if (!retry_after_not_ready()) {
            last_query_ms_ = monotonic_ms();
            return -1;
        }
        fresh = true;
    }
}

bool HostSystem::describe_drive(int drive, DriveInfo& out) {
    if (drive < 1 || drive > 26 || !map_.slots[static_cast<std::size_t>(drive)].assigned) return false;
    const auto i = static_cast<std::size_t>(drive);
    const DriveSlot& s = map_.slots[i];
    out = DriveInfo{};
    out.mount = s.path;
    out.device = s.source;
    out.fstype = s.fstype;
    out.status = last_status_[i];
    const StatfsAnswer& a = last_answer_[i];
    if (out.status == DriveInfo::Status::ok) {
        out.size = a.blocks * a.frsize;
        out.free = a.bfree * a.frsize;
        out.avail = a.bavail * a.frsize;
        out.files = a.files;
        out.files_free = a.ffree;
        out.readonly = a.readonly;
    } else if (out.status == DriveInfo::Status::not_ready && a.error != 0) {
        out.error = std::strerror(a.error);
    }
    return true;
}

int HostSystem::drive_label(int drive, std::string& utf8) {
    if (drive < 1 || drive > 26 || !map_.slots[static_cast<std::size_t>(drive)].assigned) return kInvalidDrive;
    const DriveSlot s = map_.slots[static_cast<std::size_t>(drive)];
    const Guarded g = guarded({"label", s.path, s.source, std::to_string(s.major), std::to_string(s.minor)});
    if (g.not_ready) return kNotReady;
    utf8 = g.answer.error == 0 ? g.answer.data : std::string();
    return 0;
}

// --- clock ---------------------------------------------------------------------

DateTime HostSystem::date_time() {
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

long long HostSystem::unix_time_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string HostSystem::host_name() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    return buf;
}

void HostSystem::pause(int ms) {
    if (ms <= 0) return;
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// --- files ---------------------------------------------------------------------

int HostSystem::volume_label(int drive, std::string& found_name) {
    if (drive < 1 || drive > 26 || !map_.slots[static_cast<std::size_t>(drive)].assigned) return kInvalidDrive;
    const DriveSlot s = map_.slots[static_cast<std::size_t>(drive)];
    const Guarded g = guarded({"label", s.path, s.source, std::to_string(s.major), std::to_string(s.minor)});
    if (g.not_ready) return kNotReady;
    if (g.answer.error != 0 || g.answer.data.empty()) return kNoMoreFiles;
    found_name = dos_volume_label(g.answer.data);
    return 0;
}

int HostSystem::find_first(const std::string& pattern, int attribute_mask, std::string& found_name) {
    if ((attribute_mask & kAttrVolumeLabel) != 0) {
        const int drive = is_dos_letter_prefix(pattern) ? drive_of_letter(pattern[0]) : current_ + 1;
        return volume_label(drive, found_name);
    }
    std::string path;
    if (!host_path(pattern, path)) return kInvalidDrive;
    std::string dir, name;
    split_path(path, dir, name);
    if (name.empty()) return kNoMoreFiles;
    const bool hidden_too = (attribute_mask & kAttrHidden) != 0;
    const Guarded g = guarded({"match", absolute(dir), name, hidden_too ? "1" : "0"});
    if (g.not_ready) return kNotReady;
    if (g.answer.error != 0) return kPathNotFound;
    if (g.answer.data.empty()) return kNoMoreFiles;
    found_name = g.answer.data;
    return 0;
}

int HostSystem::open_file(const std::string& path, FileMode mode) {
    std::string p;
    if (!host_path(path, p)) return -1;
    const int fd = mode == FileMode::read ? open(p.c_str(), O_RDONLY | O_CLOEXEC)
                                          : open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (mode == FileMode::read) {
        struct stat st{};
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            close(fd);
            return -1;
        }
    }
    handles_.insert(fd);
    return fd;
}

long HostSystem::read_file(int handle, void* buffer, std::size_t size) {
    if (!handles_.contains(handle)) return -1;
    for (;;) {
        const ssize_t n = read(handle, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

long HostSystem::write_file(int handle, const void* data, std::size_t size) {
    if (!handles_.contains(handle)) return -1;
    const auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(handle, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done > 0 ? static_cast<long>(done) : -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

long long HostSystem::seek_file(int handle, long long offset) {
    if (!handles_.contains(handle) || offset < 0) return -1;
    return lseek(handle, static_cast<off_t>(offset), SEEK_SET);
}

long long HostSystem::file_size(int handle) {
    if (!handles_.contains(handle)) return -1;
    struct stat st{};
    if (fstat(handle, &st) != 0) return -1;
    return st.st_size;
}

int HostSystem::truncate_file(int handle, long long size) {
    if (!handles_.contains(handle) || size < 0) return -1;
    return ftruncate(handle, static_cast<off_t>(size)) == 0 ? 0 : -1;
}

int HostSystem::close_file(int handle) {
    if (handles_.erase(handle) == 0) return -1;
    return close(handle) == 0 ? 0 : -1;
}

int HostSystem::append_file(const std::string& path, const std::string& data) {
    std::string p;
    if (!host_path(path, p)) return ENOENT;
    const int fd = open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    struct stat st{};
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        close(fd);
        return e;
    }
    const long long before = st.st_size;
    handles_.insert(fd);
    const long n = write_file(fd, data.data(), data.size());
    handles_.erase(fd);
    int result = 0;
    if (n != static_cast<long>(data.size())) result = n < 0 ? errno : ENOSPC;
    if (result == 0 && close(fd) != 0) result = errno;
    else if (result != 0) {
        if (ftruncate(fd, static_cast<off_t>(before)) != 0) {
        }
        close(fd);
    }
    return result;
}

int HostSystem::replace_file(const std::string& path, const std::string& data) {
    std::string p;
    if (!host_path(path, p)) return ENOENT;
    const std::string tmp = p + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    handles_.insert(fd);
    const long n = write_file(fd, data.data(), data.size());
    handles_.erase(fd);
    int result = n == static_cast<long>(data.size()) ? 0 : (n < 0 ? errno : ENOSPC);
    if (close(fd) != 0 && result == 0) result = errno;
    if (result == 0 && rename(tmp.c_str(), p.c_str()) != 0) result = errno;
    if (result != 0) unlink(tmp.c_str());
    return result;
}

int HostSystem::make_directory(const std::string& path) {
    std::string p;
    if (!host_path(path, p)) return ENOENT;
    for (std::size_t i = 1; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '/') continue;
        const std::string part = p.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat st{};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// --- environment and processes -------------------------------------------------

std::string HostSystem::current_directory() { return real_cwd(); }

bool HostSystem::environment(const std::string& name, std::string& value) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return false;
    value = v;
    return true;
}

std::string HostSystem::program_path() {
    char buf[PATH_MAX];
    std::string dir;
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        buf[n] = '\0';
        char real[PATH_MAX];
        std::string exe = realpath(buf, real) != nullptr ? std::string(real) : std::string(buf);
        std::string name;
        split_path(exe, dir, name);
    } else {
        dir = real_cwd();
    }
    // The core names the help and store files after the program's path.
    return join(dir, "VOLMETER.EXE");
}

std::string HostSystem::resolve_program(const std::string& path) {
    std::string p;
    if (!host_path(path, p)) return {};
    struct stat st{};
    if (p.find_first_of("*?") == std::string::npos && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
    // The search names the file as a DOS pattern (MC.*): run the file it matched.
    std::string dir, name, found;
    split_path(p, dir, name);
    if (name.empty()) return {};
    const Guarded g = guarded({"program", absolute(dir), name});
    if (g.not_ready || g.answer.error != 0 || g.answer.data.empty()) return {};
    return join(dir, g.answer.data);
}

int HostSystem::run_program(const std::string& path, const std::vector<std::string>& arguments) {
    const std::string file = resolve_program(path);
    if (file.empty()) return -1;
    const DriveSlot& s = map_.slots[static_cast<std::size_t>(current_ + 1)];
    const std::string cwd = s.assigned ? s.path : std::string();
    std::string dir, base;
    split_path(file, dir, base);
    std::vector<std::string> args;
    args.push_back(base);
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Like system(): the keyboard's interrupt keys are for the child.
    struct sigaction ignore{}, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    int result = -1;
    for (;;) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) break;
        const pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            break;
        }
        if (pid == 0) {
            close(fds[0]);
            signal(SIGINT, SIG_DFL);
            signal(SIGQUIT, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            // The report of a failed change of directory or exec; the pipe
            // closes unseen when the exec succeeds.
            if (!cwd.empty() && chdir(cwd.c_str()) != 0 && errno_means_not_ready(errno)) {
                const int e = errno;
                (void)!write(fds[1], &e, sizeof e);
                _exit(127);
            }
            execve(file.c_str(), argv.data(), environ);
            const int e = errno;
            (void)!write(fds[1], &e, sizeof e);
            _exit(127);
        }
        close(fds[1]);
        // The change of directory may meet a dead mount: wait for the exec
        // with the deadline, then for the child without one.
        pollfd p{fds[0], POLLIN, 0};
        const long long deadline = monotonic_ms() + timeout_ms_;
        int r = 0;
        for (;;) {
            const long long left = deadline - monotonic_ms();
            if (left <= 0) break;
            r = poll(&p, 1, static_cast<int>(left));
            if (r >= 0 || errno != EINTR) break;
        }
        int child_error = 0;
        bool started = false;
        if (r > 0) {
            const ssize_t n = read(fds[0], &child_error, sizeof child_error);
            started = n == 0;
        }
        close(fds[0]);
        if (r <= 0 || (!started && errno_means_not_ready(child_error))) {
            abandon_helper(pid);
            if (retry_after_not_ready()) continue;
            break;
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result = started && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return result;
}

} // namespace vm::host
