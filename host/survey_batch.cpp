/*
 * Collects the free-space figures of several drives through a helper process with a thread per
 * query. The threads write fixed-size records to one shared descriptor, and read_available sorts
 * these into the answers of their run by index. start and retry tie each drive's slot to a run and
 * an index, and take follows that pair until the answer, the end of the helper or the deadline
 * comes. out_ holds the same pair by path for queries without an answer, which lets a later survey
 * join a run already under way; close_finished drops a run once neither a waiting slot nor out_
 * refers to it.
 */
#include "host/survey_batch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "host/guard.h"

namespace vm::host {

namespace {

// One answer as it crosses from helper to parent, both the same program, so the raw bytes need no
// conversion. The two 32-bit fields and seven 64-bit ones make 64 bytes without padding.
struct Record {
    std::int32_t index;
    std::int32_t error;
    std::uint64_t frsize;
    std::uint64_t blocks;
    std::uint64_t bfree;
    std::uint64_t bavail;
    std::uint64_t files;
    std::uint64_t ffree;
    std::uint64_t flags;
};
// The threads of a run share one descriptor without a lock. A pipe write of at most PIPE_BUF bytes
// is not mixed with others, so records arrive whole, in whatever order the threads finish.
static_assert(sizeof(Record) <= PIPE_BUF, "records must be written atomically");

struct Job {
    int index;
    int fd;
    const DriveQuery* query;
};

// Leaves index at 0; answer_query sets it afterwards, and pack_statfs has no use for it.
Record record_of(const StatfsAnswer& a) {
    Record r{};
    r.error = a.error;
    r.frsize = a.frsize;
    r.blocks = a.blocks;
    r.bfree = a.bfree;
    r.bavail = a.bavail;
    r.files = a.files;
    r.ffree = a.ffree;
    r.flags = a.readonly ? ST_RDONLY : 0;
    return r;
}

StatfsAnswer answer_of(const Record& rec) {
    StatfsAnswer a;
    a.status = rec.error == 0 ? StatfsAnswer::Status::ok : StatfsAnswer::Status::error;
    a.error = rec.error;
    a.frsize = rec.frsize;
    a.blocks = rec.blocks;
    a.bfree = rec.bfree;
    a.bavail = rec.bavail;
    a.files = rec.files;
    a.ffree = rec.ffree;
    a.readonly = (rec.flags & ST_RDONLY) != 0;
    return a;
}

// Room enough for two filesystem calls; the default of 8 MiB per thread
// costs more to map and unmap than the calls take.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kThreadStack = 512 * 1024; // the sanitizer's own frames
#else
constexpr std::size_t kThreadStack = 64 * 1024;
#endif

void answer_query(const Job& j) {
    const DriveQuery& q = *j.query;
    StatfsAnswer a;
    ask_statfs(q.path, q.major, q.minor, a);
    Record r = record_of(a);
    r.index = j.index;
    const char* p = reinterpret_cast<const char*>(&r);
    std::size_t left = sizeof r;
    while (left > 0) {
        const ssize_t n = write(j.fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A record that cannot be written is dropped; the parent then sees the end of the stream
        // without that answer, and take reports it as lost.
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void* query_thread(void* arg) {
    answer_query(*static_cast<const Job*>(arg));
    return nullptr;
}

} // namespace

int ask_statfs(const std::string& path, unsigned major, unsigned minor, StatfsAnswer& out) {
    out = StatfsAnswer{};
    struct stat st{};
    struct statvfs sv{};
    // stat comes first because its st_dev tells which filesystem is mounted at the path now;
    // statvfs figures alone would not show that the drive is gone.
    if (stat(path.c_str(), &st) != 0) {
        out.error = errno;
    } else if ((major != 0 || minor != 0) && st.st_dev != makedev(major, minor)) {
        out.error = kMountGone; // what answers there is the filesystem beneath
    } else if (statvfs(path.c_str(), &sv) != 0) {
        out.error = errno;
    } else {
        // f_frsize is the unit of the block counts; f_bsize stands in where a filesystem leaves it
        // 0.
        out.frsize = sv.f_frsize != 0 ? sv.f_frsize : sv.f_bsize;
        out.blocks = sv.f_blocks;
        out.bfree = sv.f_bfree;
        out.bavail = sv.f_bavail;
        out.files = sv.f_files;
        out.ffree = sv.f_ffree;
        out.readonly = (sv.f_flag & ST_RDONLY) != 0;
    }
    out.status = out.error == 0 ? StatfsAnswer::Status::ok : StatfsAnswer::Status::error;
    return out.error;
}

std::string pack_statfs(const StatfsAnswer& a) {
    const Record r = record_of(a);
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

StatfsAnswer unpack_statfs(int error, const std::string& data) {
    Record r{};
    // Data of any other length, such as the empty data of a failed call, leaves all figures at 0.
    // The error passed in replaces the one in the record and decides the status.
    if (data.size() == sizeof r) std::memcpy(&r, data.data(), sizeof r);
    r.error = error;
    return answer_of(r);
}

SurveyBatch::~SurveyBatch() {
    for (auto& [id, run] : runs_) {
        if (run.fd >= 0) close(run.fd);
        end_helper(run.pid);
    }
}

int SurveyBatch::launch(const std::vector<DriveQuery>& queries) {
    // Everything the helper needs is laid out before the fork: it only
    // starts threads and asks the kernel.
    const std::vector<DriveQuery> copy = queries;
    Run run;
    const int e = start_helper(
        false,
        [&copy](int fd) {
            std::vector<Job> jobs;
            jobs.reserve(copy.size());
            // The threads get pointers into jobs and copy, so both must be complete before the
            // first thread starts and stay unchanged until the last is joined.
            for (std::size_t i = 0; i < copy.size(); ++i) jobs.push_back({static_cast<int>(i), fd, &copy[i]});
            std::vector<pthread_t> threads(jobs.size());
            std::vector<bool> started(jobs.size(), false);
            pthread_attr_t attr;
            const bool have_attr = pthread_attr_init(&attr) == 0;
            const bool small = have_attr && pthread_attr_setstacksize(&attr, kThreadStack) == 0;
            for (std::size_t i = 0; i < jobs.size(); ++i) {
                started[i] = pthread_create(&threads[i], small ? &attr : nullptr, &query_thread, &jobs[i]) == 0;
                // Without a thread the query runs right here, so its index still gets a record.
                if (!started[i]) answer_query(jobs[i]);
            }
            for (std::size_t i = 0; i < jobs.size(); ++i) {
                if (started[i]) pthread_join(threads[i], nullptr);
            }
            if (have_attr) pthread_attr_destroy(&attr);
        },
        run.pid, run.fd);
    if (e != 0) {
        for (const auto& q : queries) {
            // take looks here when a slot's run is -1. The drive is used as an index unchecked, so
            // callers must have limited it to 1 to 26.
            StatfsAnswer& a = failed_[static_cast<std::size_t>(q.drive)];
            a = StatfsAnswer{};
            a.status = StatfsAnswer::Status::no_start;
            a.error = e;
        }
        return -1;
    }
    for (const auto& q : queries) run.paths.push_back(q.path);
    run.answers.resize(queries.size());
    run.answered.assign(queries.size(), false);
    // Numbers are not reused, so a slot left from a dropped run cannot hit a newer one.
    const int id = next_run_++;
    for (std::size_t i = 0; i < queries.size(); ++i) out_[queries[i].path] = {id, i};
    runs_.emplace(id, std::move(run));
    return id;
}

void SurveyBatch::read_available(int id) {
    auto it = runs_.find(id);
    if (it == runs_.end()) return;
    Run& run = it->second;
    while (!run.ended) {
        pollfd p{run.fd, POLLIN, 0};
        // A timeout of 0 makes this a mere look; the waiting is done in take. A closed far end
        // also counts as an event, and the read below then returns 0.
        if (poll(&p, 1, 0) <= 0) return;
        char buf[4096];
        const ssize_t n = read(run.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Every thread has answered (or the helper was killed): it is
            // leaving, so it is reaped now, not left a zombie.
            run.ended = true;
            // What this run left unanswered will not come any more; with the paths gone from out_,
            // the next survey asks them afresh.
            std::erase_if(out_, [id](const auto& o) { return o.second.first == id; });
            close(run.fd);
            run.fd = -1;
            reap_helper(run.pid);
            run.pid = -1;
            break;
        }
        run.partial.append(buf, static_cast<std::size_t>(n));
        // A read may end inside a record: of 100 bytes, 64 make one answer and 36 stay in partial
        // for the next read.
        while (run.partial.size() >= sizeof(Record)) {
            Record rec{};
            std::memcpy(&rec, run.partial.data(), sizeof rec);
            run.partial.erase(0, sizeof rec);
            if (rec.index < 0 || static_cast<std::size_t>(rec.index) >= run.answers.size()) continue;
            const auto i = static_cast<std::size_t>(rec.index);
            run.answers[i] = answer_of(rec);
            run.answered[i] = true;
            // Two drives of one survey may share a path; out_ then names the later index, and the
            // answer to the earlier one must not remove it.
            if (auto o = out_.find(run.paths[i]); o != out_.end() && o->second == std::make_pair(id, i)) out_.erase(o);
        }
    }
}

void SurveyBatch::close_finished() {
    for (auto it = runs_.begin(); it != runs_.end();) {
        // Reading first matters: answers that have come in leave out_, which may be all that still
        // held the run.
        read_available(it->first);
        bool needed = false;
        for (const auto& s : slots_) needed = needed || (s.waiting && s.run == it->first);
        for (const auto& [path, where] : out_) needed = needed || where.first == it->first;
        if (!needed) {
            if (it->second.fd >= 0) close(it->second.fd);
            if (!it->second.ended) reap_helper(it->second.pid);
            it = runs_.erase(it);
        } else {
            ++it;
        }
    }
}

void SurveyBatch::start(const std::vector<DriveQuery>& queries, int timeout_ms) {
    for (auto& s : slots_) s = Slot{};
    close_finished();
    // One deadline for the whole survey: with 2000 ms, taking three dead drives in turn waits
    // about 2 seconds, not 6.
    const long long deadline = monotonic_ms() + timeout_ms;
    std::vector<DriveQuery> fresh;
    for (const auto& q : queries) {
        if (q.drive < 1 || q.drive > 26) continue;
        Slot& s = slots_[static_cast<std::size_t>(q.drive)];
        s.waiting = true;
        s.deadline_ms = deadline;
        if (auto o = out_.find(q.path); o != out_.end()) {
            // Still out from an earlier survey: wait for that answer.
            s.run = o->second.first;
            s.index = o->second.second;
        } else {
            fresh.push_back(q);
        }
    }
    if (fresh.empty()) return;
    const int id = launch(fresh);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        Slot& s = slots_[static_cast<std::size_t>(fresh[i].drive)];
        s.run = id;
        s.index = i;
    }
}

bool SurveyBatch::pending(int drive) const {
    return drive >= 1 && drive <= 26 && slots_[static_cast<std::size_t>(drive)].waiting;
}

bool SurveyBatch::still_out(const std::string& path) {
    close_finished();
    return out_.contains(path);
}

void SurveyBatch::retry(const DriveQuery& q, int timeout_ms) {
    if (q.drive < 1 || q.drive > 26) return;
    Slot& s = slots_[static_cast<std::size_t>(q.drive)];
    s = Slot{};
    s.waiting = true;
    s.deadline_ms = monotonic_ms() + timeout_ms;
    // An answer that came after the timeout is read here and its path leaves out_, so the drive is
    // asked anew; only a query still unanswered is joined.
    close_finished();
    if (auto o = out_.find(q.path); o != out_.end()) {
        s.run = o->second.first;
        s.index = o->second.second;
        return;
    }
    s.run = launch({q});
    s.index = 0;
}

StatfsAnswer SurveyBatch::take(int drive) {
    if (!pending(drive)) return {};
    Slot& s = slots_[static_cast<std::size_t>(drive)];
    // Cleared before the outcome is known, so a second take gives a default answer, with status
    // lost, at once.
    s.waiting = false;
    if (s.run < 0) return failed_[static_cast<std::size_t>(drive)];
    for (;;) {
        read_available(s.run);
        auto it = runs_.find(s.run);
        if (it == runs_.end()) return {};
        Run& run = it->second;
        if (run.answered[s.index]) return run.answers[s.index];
        StatfsAnswer a;
        if (run.ended) return a; // lost: the helper died without this answer
        // Answers already in the pipe count even when the deadline has
        // passed since they came.
        if (!wait_readable(run.fd, s.deadline_ms)) {
            read_available(s.run);
            if (run.answered[s.index]) return run.answers[s.index];
            // The path stays in out_, which keeps the run alive for a later start or retry to wait
            // on.
            a.status = StatfsAnswer::Status::timeout;
            return a;
        }
    }
}

} // namespace vm::host
