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
#include "host/linux/helper/wire.h"

namespace vm::host {

namespace {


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
        letters_.init(std::move(mounts), static_cast<unsigned>(geteuid()));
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

std::vector<PathAnswer> DriveService::path_drives(const std::vector<std::string>& arguments) {
    std::vector<PathAnswer> found(arguments.size());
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
        PathAnswer& out = found[which[k]];
        // Not ready: the critical-error rule, as for any job.
        if (a.status != Answer::Status::no_start && (a.status != Answer::Status::done || errno_means_not_ready(a.error))) {
            const Guarded g = g_.call(jobs[k]);
            a = g.answer;
            if (g.not_ready && a.status != Answer::Status::no_start && a.status != Answer::Status::lost) {
                out.kind = PathAnswer::Kind::no_answer;
                continue;
            }
        }
        // No helper to ask: the search that follows says why.
        if (a.status != Answer::Status::done) continue;
        if (a.error != 0) {
            out.error = a.error;
            continue;
        }
        const std::vector<std::string> f = unpack_fields(a.data);
        DriveSlot slot;
        int drive = 0;
        if (f.size() != 2 || !letters_.filesystem_of_mount(static_cast<unsigned>(std::strtoul(f[1].c_str(), nullptr, 10)), f[0], slot, drive)) {
            // A kernel that does not say the mount: the longest mount point.
            if (f.empty()) continue;
            drive = letters_.drive_of(f[0]);
            slot.path = drive != 0 ? letters_.slot(drive).path : mount_of(f[0]);
        }
        out.kind = PathAnswer::Kind::found;
        out.letter = drive;
        out.mount = slot.path;
    }
    return found;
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

Job DriveService::survey_job(const DriveSlot& s) const {
    return Job{mount_of(s.path), Op::survey,
               {s.path, std::to_string(s.id), s.fstype, s.source, std::to_string(s.major), std::to_string(s.minor),
                has_no_label(s.fstype) ? "0" : "1"}};
}

SurveyBatch::Query DriveService::parallel_query(int key, const DriveSlot& s) const {
    SurveyBatch::Query q;
    q.key = key;
    q.mount = mount_of(s.path);
    q.query.path = s.path;
    q.query.mount_id = s.id;
    q.query.major = s.major;
    q.query.minor = s.minor;
    q.query.fstype = s.fstype;
    q.query.source = s.source;
    q.query.with_label = !has_no_label(s.fstype);
    return q;
}

Filesystem DriveService::record_of(int drive, const DriveSlot& s, const Answer& a) const {
    Filesystem fs;
    fs.letter = drive;
    fs.mount = s.path;
    fs.device = s.source;
    fs.fstype = s.fstype;
    // The mount table says it whether the filesystem answers or not.
    fs.readonly = s.readonly;
    StatfsAnswer figures;
    if (a.status == Answer::Status::done && a.error == 0 && unpack_statfs(a.data, figures)) {
        fs.status = Filesystem::Status::ok;
        set_figures(fs, figures.frsize, figures.blocks, figures.bfree, figures.bavail);
        fs.files = figures.files;
        fs.files_free = std::min(figures.ffree, figures.files);
        fs.readonly = fs.readonly || figures.readonly;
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
    const DriveMap& map = letters_.map();
    out.last_letter = map.highest();
    out.without_letter = static_cast<int>(map.unlettered.size());
    // What the request names: lettered drives, those without a letter,
    // and the filesystems of the mount points given, each once.
    struct Target {
        int drive = 0; // 0: no letter
        DriveSlot slot;
        bool named = false; // a path or the setting named it: say why it cannot be read
    };
    std::vector<Target> targets;
    const auto listed = [&](const DriveSlot& s, int drive) {
        return std::any_of(targets.begin(), targets.end(), [&](const Target& t) {
            return drive != 0 ? t.drive == drive : t.drive == 0 && same_filesystem(t.slot, s);
        });
    };
    for (int d = std::max(request.first, 1); d <= std::min(request.last, 26); ++d) {
        if (letters_.present(d)) targets.push_back(Target{d, letters_.slot(d), letters_.from_setting()});
    }
    if (request.unlettered) {
        for (const DriveSlot& s : map.unlettered) targets.push_back(Target{0, s, false});
    }
    for (const std::string& mount : request.mounts) {
        const MountEntry* m = letters_.index().holding(mount);
        DriveSlot slot;
        int drive = 0;
        if (m == nullptr || !letters_.filesystem_of_mount(m->id, mount, slot, drive)) continue;
        if (drive != 0 && !letters_.present(drive)) continue;
        if (!listed(slot, drive)) targets.push_back(Target{drive, slot, true});
    }
    std::sort(targets.begin() + 0, targets.end(), [](const Target& a, const Target& b) {
        if ((a.drive == 0) != (b.drive == 0)) return a.drive != 0;
        return a.drive != 0 ? a.drive < b.drive : a.slot.path < b.slot.path;
    });
    // Those that can keep the caller waiting all at once, the rest one
    // after the other in the helper that answers.
    std::vector<std::size_t> local;
    std::vector<Job> jobs;
    std::vector<SurveyBatch::Query> served;
    std::vector<bool> remembered(targets.size(), false);
    for (std::size_t k = 0; k < targets.size(); ++k) {
        // Left stuck by an earlier run: not asked while that helper stays.
        if (g_.remembered_stuck(mount_of(targets[k].slot.path))) {
            remembered[k] = true;
            continue;
        }
        if (may_keep_waiting(targets[k].slot.fstype)) {
            served.push_back(parallel_query(static_cast<int>(k), targets[k].slot));
        } else {
            local.push_back(k);
            jobs.push_back(survey_job(targets[k].slot));
        }
    }
    if (!served.empty()) g_.batch.start(served, g_.timeout_ms);
    std::vector<Answer> answers(targets.size());
    // The screen names each drive as its answer is waited for.
    const auto read_now = [&](const Target& t) {
        if (t.drive != 0) reading(t.drive);
    };
    std::vector<Answer> ran = g_.run(jobs, [&](std::size_t j) { read_now(targets[local[j]]); });
    for (std::size_t j = 0; j < local.size(); ++j) answers[local[j]] = std::move(ran[j]);
    for (std::size_t k = 0; k < targets.size(); ++k) {
        const Target& t = targets[k];
        Answer& a = answers[k];
        const bool is_served = may_keep_waiting(t.slot.fstype);
        const std::string mount = mount_of(t.slot.path);
        if (remembered[k]) {
            a.status = Answer::Status::timeout;
            if (const auto r = g_.remembered.find(mount); r != g_.remembered.end()) {
                a.reason = "a helper of an earlier run is still stuck there (pid " + std::to_string(r->second.pid) + ")";
            }
        } else if (is_served) {
            read_now(t);
            a = g_.batch.take(static_cast<int>(k));
        }
        for (;;) {
            if (a.status == Answer::Status::done && a.error == 0) break;
            if (a.status == Answer::Status::no_start) {
                g_.notes.note_no_start(a.error);
                break;
            }
            // A mount that has gone, or cannot be entered, is no drive.
            if (a.status == Answer::Status::done && !errno_means_not_ready(a.error)) break;
            read_now(t);
            if (!g_.retry_after_not_ready()) break;
            // Again: a query still out is waited for, not repeated.
            if (g_.remembered_stuck(mount) && !g_.wait_remembered(mount)) {
                a = Answer{};
                a.status = Answer::Status::timeout;
            } else if (is_served) {
                g_.batch.start({parallel_query(static_cast<int>(k), t.slot)}, g_.timeout_ms);
                a = g_.batch.take(static_cast<int>(k));
            } else {
                const Job job = survey_job(t.slot);
                a = g_.guard.stuck(job.mount) ? g_.guard.wait_stuck(job, g_.timeout_ms) : g_.run({job}).front();
            }
        }
        if (a.status == Answer::Status::done && a.error != 0 && !errno_means_not_ready(a.error)) {
            // Gone since the table was read, or one the user may not read
            // (df passes over it too): no record, unless it was named.
            if (a.error == kMountGone || !t.named) continue;
        }
        out.filesystems.push_back(record_of(t.drive, t.slot, a));
    }
}

} // namespace vm::host
