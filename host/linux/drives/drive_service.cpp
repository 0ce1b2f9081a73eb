#include "host/linux/drives/drive_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/places.h"
#include "host/linux/guard/process.h"
#include "host/linux/helper/statfs.h"

namespace vm::host {

namespace {

constexpr int kMinTimeoutMs = 100;

// getcwd answers from the kernel's own record: it never waits for a mount.
std::string real_cwd() {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) == nullptr) return "/";
    return buf;
}

bool is_letter_prefix(const std::string& p) {
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

int drive_of_letter(char c) { return (c >= 'a' ? c - 'a' : c - 'A') + 1; }

// A filesystem in memory has no device to name it and nothing that can keep
// a label's answer waiting.
bool has_no_label(const std::string& fstype) { return fstype == "tmpfs" || fstype == "ramfs" || fstype == "devtmpfs"; }

// The filesystems whose answers come from a server that may not answer at
// all: network filesystems and FUSE. The others answer from the kernel and
// their disk, in microseconds.
bool may_keep_waiting(std::string_view fstype) {
    static constexpr std::string_view served[] = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "ceph", "glusterfs", "afs", "davfs", "lustre",
        "gpfs", "coda", "ncpfs", "vboxsf", "virtiofs", "sshfs", "beegfs", "orangefs",
    };
    if (fstype.starts_with("fuse")) return true; // fuse, fuseblk, fuse.sshfs ...
    for (const auto t : served) {
        if (fstype == t) return true;
    }
    return false;
}

} // namespace

// The kernel makes the text anew for every read: large reads, few calls.
std::string read_proc_file(const char* path) {
    std::string text;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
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

bool DriveService::init(std::string& error) {
    if (!init_from(read_proc_file("/proc/self/mountinfo"), std::getenv("VOLMETER_DRIVES"),
                   std::getenv("VOLMETER_TIMEOUT"), error)) {
        return false;
    }
    table_fresh_ = true;
    return true;
}

bool DriveService::init_from(const std::string& mountinfo, const char* drives_setting, const char* timeout_setting,
                             std::string& error) {
    std::vector<MountEntry> mounts = parse_mountinfo(mountinfo);
    g_.timeout_ms = 2000;
    if (!parse_timeout_setting(timeout_setting, g_.timeout_ms, error)) return false;
    if (drives_setting != nullptr && *drives_setting != '\0') {
        DriveMap setting;
        if (!parse_drives_setting(drives_setting, setting, error)) return false;
        // A path that is not there would silently lose its drive, and a
        // file would show the filesystem holding it under a second letter.
        std::vector<int> drives;
        std::vector<Job> jobs;
        const MountIndex index(mounts);
        for (int d = 1; d <= 26; ++d) {
            const DriveSlot& s = setting.slots[static_cast<std::size_t>(d)];
            if (!s.assigned) continue;
            drives.push_back(d);
            const MountEntry* m = index.holding(s.path);
            jobs.push_back(Job{m != nullptr ? m->mount_point : "/", Op::enter, {s.path}});
        }
        const std::vector<Answer> answers = g_.run(jobs);
        for (std::size_t i = 0; i < drives.size(); ++i) {
            const Answer& a = answers[i];
            if (a.status != Answer::Status::done || a.error == 0 || errno_means_not_ready(a.error)) continue;
            const DriveSlot& s = setting.slots[static_cast<std::size_t>(drives[i])];
            const std::string entry = std::string(1, static_cast<char>('@' + drives[i])) + "=" + s.path;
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
    return true;
}

std::string DriveService::current_directory() const { return cwd_.empty() ? real_cwd() : cwd_; }

std::string DriveService::absolute(const std::string& path) const {
    if (!path.empty() && path[0] == '/') return path;
    const std::string base = current_directory();
    return path.empty() || path == "." ? base : join_path(base, path, '/');
}

bool DriveService::host_path(const std::string& path, std::string& out) const {
    if (!is_letter_prefix(path)) {
        out = absolute(path);
        return true;
    }
    const int d = drive_of_letter(path[0]);
    if (!letters_.present(d)) return false;
    const std::string rest = path.substr(2);
    out = rest.empty() ? letters_.slot(d).path : join_path(letters_.slot(d).path, rest, '/');
    return true;
}

std::vector<int> DriveService::path_drives(const std::vector<std::string>& arguments) {
    std::vector<int> drives(arguments.size(), 0);
    std::vector<Job> jobs;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string path = arguments[i];
        if (path == "~" || path.starts_with("~/")) {
            const char* home = std::getenv("HOME");
            if (home == nullptr || *home == '\0') continue;
            path = std::string(home) + path.substr(1);
        }
        path = absolute(path);
        jobs.push_back(Job{mount_of(path), Op::real_path, {path}});
        which.push_back(i);
    }
    std::vector<Answer> answers = g_.run(jobs);
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        Answer& a = answers[k];
        // Not ready: the critical-error rule, as for any job.
        if (a.status != Answer::Status::no_start && (a.status != Answer::Status::done || errno_means_not_ready(a.error))) {
            const Guarded g = g_.call(jobs[k]);
            a = g.answer;
            if (g.not_ready && a.status != Answer::Status::no_start && a.status != Answer::Status::lost) {
                drives[which[k]] = -2;
                continue;
            }
        }
        // No helper to ask: the search that follows says why.
        if (a.status != Answer::Status::done || a.error != 0) continue;
        const int d = letters_.drive_of(a.data);
        drives[which[k]] = d != 0 ? d : -1;
    }
    return drives;
}

int DriveService::select_drive(int drive) {
    // The current drive selected again changes nothing: the count is all
    // that is asked (the companion's launch enters its mount point itself,
    // under the deadline).
    if (drive >= 0 && drive < 26 && drive != current_ && letters_.present(drive + 1)) {
        // The program itself never changes directory (a change into a dead
        // mount could not be given up): a helper makes sure that it can be
        // entered, and the companion is started in it.
        const std::string target = letters_.slot(drive + 1).path;
        const Guarded g = g_.call(Job{mount_of(target), Op::enter, {target}});
        if (!g.not_ready && g.answer.error == 0) {
            cwd_ = target;
            current_ = drive;
        }
    }
    return letters_.map().highest();
}

int DriveService::first_drive() const {
    for (int d = 1; d <= 2; ++d) {
        if (letters_.map().slots[static_cast<std::size_t>(d)].assigned) return d;
    }
    return 3;
}

void DriveService::refresh() {
    // The table read at start-up serves the first survey as it is.
    if (table_fresh_) {
        table_fresh_ = false;
        return;
    }
    letters_.refresh(parse_mountinfo(read_proc_file("/proc/self/mountinfo")));
}

Job DriveService::survey_job(int drive) const {
    const DriveSlot& s = letters_.slot(drive);
    unsigned major = 0, minor = 0;
    letters_.expected_device(drive, major, minor);
    return Job{mount_of(s.path), Op::survey,
               {s.path, std::to_string(major), std::to_string(minor), s.fstype, s.source, has_no_label(s.fstype) ? "0" : "1"}};
}

SurveyBatch::Query DriveService::parallel_query(int drive) const {
    const DriveSlot& s = letters_.slot(drive);
    SurveyBatch::Query q;
    q.drive = drive;
    q.mount = mount_of(s.path);
    q.query.path = s.path;
    letters_.expected_device(drive, q.query.major, q.query.minor);
    q.query.fstype = s.fstype;
    q.query.source = s.source;
    q.query.with_label = !has_no_label(s.fstype);
    return q;
}

Filesystem DriveService::record_of(int drive, const Answer& a) const {
    const DriveSlot& s = letters_.slot(drive);
    Filesystem fs;
    fs.letter = drive;
    fs.mount = s.path;
    fs.device = s.source;
    fs.fstype = s.fstype;
    StatfsAnswer figures;
    if (a.status == Answer::Status::done && a.error == 0 && unpack_statfs(a.data, figures)) {
        fs.status = Filesystem::Status::ok;
        set_figures(fs, figures.frsize, figures.blocks, figures.bfree, figures.bavail);
        fs.files = figures.files;
        fs.files_free = std::min(figures.ffree, figures.files);
        fs.readonly = figures.readonly;
        fs.label = figures.label;
        fs.uuid = figures.uuid;
        return fs;
    }
    fs.status = a.status == Answer::Status::timeout ? Filesystem::Status::timeout : Filesystem::Status::not_ready;
    fs.error = g_.why(a);
    return fs;
}

void DriveService::survey(const SurveyRequest& request, SurveyResult& out, const std::function<void(int)>& reading) {
    refresh();
    out = SurveyResult{};
    out.last_letter = letters_.map().highest();
    // Those that can keep the caller waiting all at once, the rest one
    // after the other in the helper that answers.
    std::vector<int> drives, local;
    std::vector<Job> jobs;
    std::vector<SurveyBatch::Query> served;
    for (int d = std::max(request.first, 1); d <= std::min(request.last, 26); ++d) {
        if (!letters_.present(d)) continue;
        drives.push_back(d);
        if (may_keep_waiting(letters_.slot(d).fstype)) {
            served.push_back(parallel_query(d));
        } else {
            local.push_back(d);
            jobs.push_back(survey_job(d));
        }
    }
    if (!served.empty()) g_.batch.start(served, g_.timeout_ms);
    std::array<Answer, 27> answers{};
    // The screen names each drive as its answer is waited for.
    std::vector<Answer> ran = g_.run(jobs, [&](std::size_t k) { reading(local[k]); });
    for (std::size_t k = 0; k < local.size(); ++k) answers[static_cast<std::size_t>(local[k])] = std::move(ran[k]);
    for (const int d : drives) {
        Answer& a = answers[static_cast<std::size_t>(d)];
        const bool is_served = may_keep_waiting(letters_.slot(d).fstype);
        if (is_served) {
            reading(d);
            a = g_.batch.take(d);
        }
        for (;;) {
            if (a.status == Answer::Status::done && a.error == 0) break;
            if (a.status == Answer::Status::no_start) {
                g_.notes.note_no_start(a.error);
                break;
            }
            // A mount that has gone, or cannot be entered, is no drive.
            if (a.status == Answer::Status::done && !errno_means_not_ready(a.error)) break;
            reading(d);
            if (!g_.retry_after_not_ready()) break;
            // Again: a query still out is waited for, not repeated.
            if (is_served) {
                g_.batch.start({parallel_query(d)}, g_.timeout_ms);
                a = g_.batch.take(d);
            } else {
                const Job job = survey_job(d);
                a = g_.guard.stuck(job.mount) ? g_.guard.wait_stuck(job, g_.timeout_ms) : g_.run({job}).front();
            }
        }
        if (a.status == Answer::Status::done && a.error != 0 && !errno_means_not_ready(a.error)) continue;
        out.filesystems.push_back(record_of(d, a));
    }
}

} // namespace vm::host
