/*
 * Puts a set of queries to one helper process and collects the answers as they arrive, so that a
 * late one does not hold up the next survey. start() fills a slot per key, joins queries whose
 * path is still out and launches one helper for the rest; take() then waits on a slot until its
 * deadline. Slots point into runs_ by run and index, and out_ names the run that still owes a path
 * its answer. read_available() moves answers into their run, and close_finished() drops a run once
 * no waiting slot or out_ entry refers to it.
 */
#include "host/linux/guard/batch.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/linux/guard/process.h"
#include "host/linux/helper/wire.h"

namespace vm::host {

SurveyBatch::~SurveyBatch() {
    for (auto& [id, run] : runs_) {
        if (run.fd >= 0) close(run.fd);
        end_helper(run.pid);
    }
}

int SurveyBatch::launch(const std::vector<Query>& queries, int& error) {
    Run run;
    // Everything the helper needs is laid out before the fork: it only
    // starts threads and asks the kernel.
    std::vector<ParallelQuery> copy;
    for (const auto& q : queries) copy.push_back(q.query);
    error = start_helper([&copy](int fd) { answer_in_parallel(fd, copy); }, run.pid, run.fd);
    // A failed start returns before out_ or runs_ is touched, so no later survey joins a helper
    // that never ran.
    if (error != 0) return -1;
    for (const auto& q : queries) {
        run.paths.push_back(q.query.path);
        run.mounts.push_back(q.mount);
    }
    run.answers.resize(queries.size());
    run.answered.assign(queries.size(), false);
    const int id = next_run_++;
    for (std::size_t i = 0; i < queries.size(); ++i) out_[queries[i].query.path] = {id, i};
    runs_.emplace(id, std::move(run));
    return id;
}

// Takes in what has already arrived without waiting: a poll of 0 ms comes before each read. A
// frame is a 4-byte length and that many bytes; an incomplete one stays in partial for the next
// call. With a length of 6, 9 bytes held are too few (5 < 6), while 10 are parsed and erased
// together.
void SurveyBatch::read_available(int id) {
    auto it = runs_.find(id);
    if (it == runs_.end()) return;
    Run& run = it->second;
    while (!run.ended) {
        pollfd p{run.fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return;
        char buf[4096];
        const ssize_t n = read(run.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Every thread has answered (or the helper was killed): it is
            // leaving, so it is reaped now, not left a zombie.
            run.ended = true;
            // Queries this run left unanswered go too, so the next start() asks them anew instead
            // of joining a run that has ended.
            std::erase_if(out_, [id](const auto& o) { return o.second.first == id; });
            close(run.fd);
            run.fd = -1;
            reap_helper(run.pid);
            run.pid = -1;
            break;
        }
        run.partial.append(buf, static_cast<std::size_t>(n));
        for (;;) {
            if (run.partial.size() < 4) break;
            std::uint32_t len = 0;
            std::memcpy(&len, run.partial.data(), 4);
            if (run.partial.size() - 4 < len) break;
            Reply r;
            const bool parsed = parse_reply(std::string_view(run.partial).substr(4, len), r);
            run.partial.erase(0, 4 + static_cast<std::size_t>(len));
            // The id serves as index into this run's vectors, so one out of range is dropped
            // before it is used.
            if (!parsed || r.id >= run.answers.size()) continue;
            const std::size_t i = r.id;
            run.answers[i] = Answer{Answer::Status::done, r.error, {}, std::move(r.data), {}};
            run.answered[i] = true;
            // Two queries of one launch may share a path, and out_ then names the later index;
            // comparing the pair keeps the earlier one's answer from clearing that entry.
            if (auto o = out_.find(run.paths[i]); o != out_.end() && o->second == std::make_pair(id, i)) out_.erase(o);
        }
    }
}

void SurveyBatch::close_finished() {
    for (auto it = runs_.begin(); it != runs_.end();) {
        // Read first, as this may clear the last out_ entry that keeps the run.
        read_available(it->first);
        bool needed = false;
        for (const auto& [key, s] : slots_) needed = needed || (s.waiting && s.run == it->first);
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

void SurveyBatch::start(const std::vector<Query>& queries, int timeout_ms) {
    // Reset before close_finished(), so that answers nobody took under these keys no longer keep
    // their old runs open.
    for (const auto& q : queries) slots_[q.key] = Slot{};
    close_finished();
    // One deadline for the whole set: started at 10000 with 2000 ms, two dead mounts both time out
    // at 12000, not one after the other.
    const long long deadline = monotonic_ms() + timeout_ms;
    std::vector<Query> fresh;
    std::vector<int> fresh_keys;
    for (const auto& q : queries) {
        Slot& s = slots_[q.key];
        s.waiting = true;
        s.deadline_ms = deadline;
        if (auto o = out_.find(q.query.path); o != out_.end()) {
            // Still out from an earlier survey: wait for that answer.
            s.run = o->second.first;
            s.index = o->second.second;
        } else {
            fresh.push_back(q);
            fresh_keys.push_back(q.key);
        }
    }
    if (fresh.empty()) return;
    int error = 0;
    const int id = launch(fresh, error);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        Slot& s = slots_[fresh_keys[i]];
        s.run = id;
        s.index = i;
        if (id < 0) s.failed = Answer{Answer::Status::no_start, error, {}, {}, {}};
    }
}

bool SurveyBatch::out_on(const std::string& mount) {
    close_finished();
    for (const auto& [path, where] : out_) {
        // at() finds the run because close_finished() keeps a run for as long as out_ names it.
        if (runs_.at(where.first).mounts[where.second] == mount) return true;
    }
    return false;
}

bool SurveyBatch::wait_out(const std::string& mount, int timeout_ms) {
    const long long deadline = monotonic_ms() + timeout_ms;
    for (;;) {
        close_finished();
        int waiting_on = -1;
        for (const auto& [path, where] : out_) {
            // Queries on this mount may be spread over several runs; one is waited for per round,
            // all against the same deadline.
            if (runs_.at(where.first).mounts[where.second] == mount) waiting_on = where.first;
        }
        if (waiting_on < 0) return true;
        if (!wait_readable(runs_.at(waiting_on).fd, deadline)) return false;
        read_available(waiting_on);
    }
}

Answer SurveyBatch::take(int key) {
    Answer a;
    a.status = Answer::Status::lost;
    const auto found = slots_.find(key);
    if (found == slots_.end() || !found->second.waiting) return a;
    Slot& s = found->second;
    // An answer can be taken once: a second call for the key gives lost. After a timeout the query
    // stays in out_, where the next start() can join it.
    s.waiting = false;
    if (s.run < 0) return s.failed;
    for (;;) {
        read_available(s.run);
        auto it = runs_.find(s.run);
        if (it == runs_.end()) return a;
        Run& run = it->second;
        // Copied, not moved out: another key that joined the same path may still want it.
        if (run.answered[s.index]) return run.answers[s.index];
        if (run.ended) return a; // lost: the helper died without this answer
        // Answers already in the pipe count even when the deadline has
        // passed since they came.
        if (!wait_readable(run.fd, s.deadline_ms)) {
            read_available(s.run);
            if (run.answered[s.index]) return run.answers[s.index];
            a.status = Answer::Status::timeout;
            return a;
        }
    }
}

// until_ms is a point in time shared by all the runs. A helper that did not go in time yields one
// entry per unanswered query: with three queries and one answered, two entries carry the same pid.
std::vector<Held> SurveyBatch::end(long long until_ms) {
    std::vector<Held> held;
    for (auto& [id, run] : runs_) {
        if (run.ended || run.pid <= 0) continue;
        if (!kill_and_wait(run.pid, until_ms)) {
            for (std::size_t i = 0; i < run.paths.size(); ++i) {
                if (!run.answered[i]) held.push_back(Held{run.mounts[i], run.pid});
            }
        }
        run.pid = -1;
        if (run.fd >= 0) close(run.fd);
        run.fd = -1;
        run.ended = true;
    }
    runs_.clear();
    out_.clear();
    return held;
}

} // namespace vm::host
