#include "host/system.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/paths.h"
#include "host/requests.h"

namespace vm::host {

namespace {

constexpr int kMinTimeoutMs = 100;

} // namespace

// The kernel makes the text anew for every read: large reads, few calls.
std::string read_proc_file(const char* path) {
    std::string text;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    // A piece at a time: a table of a few mounts touches a few pages only.
    std::array<char, 16384> piece;
    for (;;) {
        const ssize_t n = read(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(piece.data(), static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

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

// getcwd answers from the kernel's own record: it never waits for a mount.
std::string real_cwd() {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) == nullptr) return "/";
    return buf;
}

} // namespace

int HostSystem::serve_packed(const std::string& request, std::string& data) { return serve_request(request, data); }

bool parse_timeout_setting(const char* value, int& ms, std::string& error) {
    if (value == nullptr || *value == '\0') return true;
    long long v = 0;
    const char* p = value;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > 3600000) break;
    }
    if (*p != '\0' || p == value || v > 3600000) {
        error = "VOLMETER_TIMEOUT: malformed value \"" + std::string(value) +
                "\" (expected milliseconds from 100 to 3600000, e.g. 2000)";
        return false;
    }
    if (v < kMinTimeoutMs) {
        // Shorter than a healthy disk may take: every drive would fail.
        error = "VOLMETER_TIMEOUT: \"" + std::string(value) + "\" is too short (at least 100 milliseconds)";
        return false;
    }
    ms = static_cast<int>(v);
    return true;
}

bool HostSystem::init(std::string& error) {
    fill_closed_standard_streams();
    // The first helper gets ready while the mount table is read.
    guard_.start_early();
    const long long read_ms = monotonic_ms();
    if (!init_from(read_proc_file("/proc/self/mountinfo"), std::getenv("VOLMETER_DRIVES"),
                   std::getenv("VOLMETER_TIMEOUT"), error)) {
        return false;
    }
    table_read_ms_ = read_ms;
    return true;
}

bool HostSystem::init_from(const std::string& mountinfo, const char* drives_setting, const char* timeout_setting,
                           std::string& error) {
    std::vector<MountEntry> mounts = parse_mountinfo(mountinfo);
    timeout_ms_ = 2000;
    if (!parse_timeout_setting(timeout_setting, timeout_ms_, error)) return false;
    if (drives_setting != nullptr && *drives_setting != '\0') {
        DriveMap setting;
        if (!parse_drives_setting(drives_setting, setting, error)) return false;
        // A path that is not there would silently lose its drive, and a
        // file would show the filesystem holding it under a second letter.
        // All are asked in one run; after one that does not answer, each
        // of the rest on its own.
        std::vector<int> drives;
        std::vector<RunItem> items;
        for (int d = 1; d <= 26; ++d) {
            const DriveSlot& s = setting.slots[static_cast<std::size_t>(d)];
            if (!s.assigned) continue;
            drives.push_back(d);
            items.push_back({s.path, pack_fields(request_is_directory(s.path))});
        }
        bool in_run = !items.empty() && guard_.start_run(items, false, timeout_ms_) == 0;
        for (const int d : drives) {
            const DriveSlot& s = setting.slots[static_cast<std::size_t>(d)];
            HelperAnswer a;
            if (in_run) {
                a = guard_.run_next(monotonic_ms() + timeout_ms_);
                if (a.status == HelperAnswer::Status::timeout) guard_.give_up_run();
                in_run = a.status == HelperAnswer::Status::done;
            }
            if (a.status == HelperAnswer::Status::lost) {
                a = guard_.call(s.path, timeout_ms_, pack_fields(request_is_directory(s.path)));
            }
            if (a.status != HelperAnswer::Status::done || a.error == 0 || errno_means_not_ready(a.error)) continue;
            const std::string entry = std::string(1, static_cast<char>('@' + d)) + "=" + s.path;
            error = "VOLMETER_DRIVES: entry \"" + entry + "\": " +
                    (a.error == ENOTDIR ? std::string("not a directory") : std::string(std::strerror(a.error)));
            return false;
        }
        letters_.init_from_setting(setting, std::move(mounts));
    } else {
        letters_.init(std::move(mounts));
    }
    const int d = letters_.drive_of(real_cwd());
    current_ = d != 0 ? d - 1 : 2;
    cwd_.clear();
    // The cache folder of the XDG rules: an absolute XDG_CACHE_HOME, else
    // ~/.cache.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    listings_base_.clear();
    listings_file_.clear();
    if (cache != nullptr && cache[0] == '/') {
        listings_base_ = cache;
        listings_file_ = join_path(cache, "volmeter/listings");
    } else if (home != nullptr && home[0] == '/') {
        listings_base_ = home;
        listings_file_ = join_path(home, ".cache/volmeter/listings");
    }
    listings_ = Kept::unread;
    return true;
}

std::string HostSystem::absolute(const std::string& path) const {
    if (!path.empty() && path[0] == '/') return path;
    const std::string base = cwd_.empty() ? real_cwd() : cwd_;
    return path.empty() || path == "." ? base : join_path(base, path);
}

bool HostSystem::host_path(const std::string& path, std::string& out) const {
    if (!is_dos_letter_prefix(path)) {
        out = absolute(path);
        return true;
    }
    const int d = drive_of_letter(path[0]);
    if (!letters_.present(d)) return false;
    out = join_path(letters_.slot(d).path, path.substr(2));
    return true;
}

std::string HostSystem::argument_path(const std::string& argument) const {
    std::string path = argument;
    if (path == "~" || path.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') return {};
        path = std::string(home) + path.substr(1);
    }
    return absolute(path);
}

void HostSystem::ask_ahead(const std::vector<std::string>& arguments, bool searches) {
    // What every run asks first, in one run of the helper: whether the
    // current directory can be entered, what may be a path among the
    // arguments (whatever is not an option) and, before a search along
    // PATH, the listings of earlier runs (last: a cache that is slow to
    // read must not hold up the rest).
    enum class Kind { enter, path, listings };
    std::vector<std::pair<Kind, std::string>> asked;
    std::vector<RunItem> items;
    const auto ask = [&](Kind kind, const std::string& path, const std::vector<std::string>& request) {
        const std::string mount = letters_.mount_of(path);
        if (path.empty() || guard_.stuck(mount)) return;
        asked.emplace_back(kind, path);
        items.push_back({mount, pack_fields(request)});
    };
    const std::string cwd = current_directory();
    ask(Kind::enter, cwd, request_enter(cwd));
    for (const auto& arg : arguments) {
        if (arg.empty() || arg.starts_with("--") || arg == "-h" || arg == "-V" || arg == "/?") continue;
        const std::string full = argument_path(arg);
        ask(Kind::path, full, request_real_path(full));
    }
    if (searches && listings_ == Kept::unread && !listings_file_.empty()) {
        ask(Kind::listings, listings_file_, request_load_listings(listings_file_));
    }
    if (items.empty() || guard_.start_run(items, false, timeout_ms_) != 0) return;
    ahead_ms_ = monotonic_ms();
    for (const auto& [kind, path] : asked) {
        const int wait_ms = kind == Kind::listings ? std::min(kCacheMs, timeout_ms_) : timeout_ms_;
        HelperAnswer a = guard_.run_next(monotonic_ms() + wait_ms);
        if (a.status == HelperAnswer::Status::lost) return;
        const bool timed_out = a.status == HelperAnswer::Status::timeout;
        // Each is asked again where it is wanted, on its own, where a
        // prompt can be answered; a cache that did not answer is done without.
        if (timed_out) guard_.give_up_run();
        switch (kind) {
        case Kind::enter: entered_ahead_ = {path, std::move(a)}; break;
        case Kind::path: path_answers_.emplace(path, std::move(a)); break;
        case Kind::listings:
            listings_ = !timed_out && a.error == 0 ? Kept::read : Kept::unused;
            break;
        }
        if (timed_out) return;
    }
}

int HostSystem::path_drive(const std::string& argument) {
    const std::string full = argument_path(argument);
    if (full.empty()) return 0;
    std::optional<HelperAnswer> first;
    if (const auto it = path_answers_.find(full); it != path_answers_.end()) {
        first = std::move(it->second);
        path_answers_.erase(it);
    }
    const Guarded g = guarded(full, request_real_path(full), "", first ? &*first : nullptr);
    // No helper to ask: the search that follows says why.
    if (g.answer.status == HelperAnswer::Status::no_start || g.answer.status == HelperAnswer::Status::lost) return 0;
    if (g.not_ready) return -2;
    if (g.answer.error != 0) return 0;
    const int d = letters_.drive_of(g.answer.data);
    return d != 0 ? d : -1;
}

void HostSystem::set_critical_error_handler(CriticalErrorHandler handler) { handler_ = handler; }

bool HostSystem::retry_after_not_ready() {
    last_handler_answer_ = handler_ != nullptr ? handler_(0x00) : 0;
    return last_handler_answer_ == 1;
}

void HostSystem::note(const std::string& text, bool left_out) {
    if (!said_.insert(text).second) return; // said once
    notices_.push_back(Notice{text, left_out});
}

void HostSystem::note_no_start(int error) {
    note(std::string("cannot start a helper process: ") + std::strerror(error), true);
}

bool HostSystem::take_notice(Notice& out) {
    if (notices_.empty()) return false;
    out = std::move(notices_.front());
    notices_.pop_front();
    return true;
}

std::string HostSystem::why(const HelperAnswer& a) const {
    switch (a.status) {
    case HelperAnswer::Status::timeout: return "no answer within " + std::to_string(timeout_ms_) + " ms";
    case HelperAnswer::Status::lost: return "the helper process died";
    default: return std::strerror(a.error);
    }
}

HostSystem::Guarded HostSystem::guarded(const std::string& path, const std::vector<std::string>& request,
                                        const std::string& what, HelperAnswer* first) {
    const std::string packed = pack_fields(request);
    const std::string mount = letters_.mount_of(path);
    for (;;) {
        Guarded g;
        if (first != nullptr) {
            g.answer = std::move(*first);
            first = nullptr;
        } else {
            g.answer = guard_.call(mount, timeout_ms_, packed);
        }
        if (g.answer.status == HelperAnswer::Status::no_start) {
            note_no_start(g.answer.error); // no prompt: no drive is at fault
            g.not_ready = true;
            return g;
        }
        const bool not_ready =
            g.answer.status != HelperAnswer::Status::done || errno_means_not_ready(g.answer.error);
        if (!not_ready) return g;
        if (!retry_after_not_ready()) {
            g.not_ready = true;
            if (!what.empty()) note(what + ": " + why(g.answer) + "; left out", true);
            return g;
        }
    }
}

// --- drives ------------------------------------------------------------------

int HostSystem::current_drive() { return current_; }

int HostSystem::select_drive(int drive) {
    if (drive >= 0 && drive < 26 && letters_.present(drive + 1)) {
        // The program itself never changes directory (a change into a dead
        // mount could not be given up): a helper makes sure that it can be
        // entered, and the companion is started in it.
        const std::string target = drive == current_ ? current_directory() : letters_.slot(drive + 1).path;
        std::optional<HelperAnswer> first;
        if (entered_ahead_ && entered_ahead_->first == target && monotonic_ms() - ahead_ms_ <= kAheadMs) {
            first = std::move(entered_ahead_->second);
        }
        entered_ahead_.reset();
        const Guarded g = guarded(target, request_enter(target), "", first ? &*first : nullptr);
        if (!g.not_ready && g.answer.error == 0) {
            if (drive != current_) cwd_ = target;
            current_ = drive;
        } else if (drive == current_) {
            current_ = -1; // no drive is current: its directory cannot be entered
        }
    }
    return letters_.map().highest();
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

// --- environment ---------------------------------------------------------------

std::string HostSystem::current_directory() { return cwd_.empty() ? real_cwd() : cwd_; }

bool HostSystem::environment(const std::string& name, std::string& value) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return false;
    value = v;
    return true;
}

std::string HostSystem::kernel_own_path() const {
    // The kernel's own record of it, links resolved: nothing of the
    // program's filesystem is asked, so a dead mount cannot hold it up.
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : real_cwd() + "/volmeter";
}

std::string HostSystem::program_path() {
    if (own_path_.empty()) own_path_ = kernel_own_path();
    std::string dir, name;
    split_path(own_path_, dir, name);
    // The core names the help and store files after the program's path.
    return join_path(dir, "VOLMETER.EXE");
}

} // namespace vm::host
