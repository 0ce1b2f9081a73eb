/*
 * Carries out filesystem jobs under a deadline and turns failures into retries or notices. run()
 * holds back jobs on mounts that the batch or a remembered helper still occupies, answers those as
 * timeouts and hands the rest to the guard. call() puts one job through run(), then loops: a job
 * that got no answer, or whose device was not ready, goes to the handler, and a retry waits on
 * whichever of the three holders has the mount. Notices queue up until take() fetches them in
 * order.
 */
#include "host/linux/guard/host_guard.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "host/linux/guard/process.h"

namespace vm::host {

// The text alone is the key, so a repeat is dropped even with another left_out, or after take()
// has handed out the first.
void Notes::note(const std::string& text, bool left_out) {
    if (!said_.insert(text).second) return;
    pending_.push_back(Notice{text, left_out});
}

void Notes::say(const std::string& text, bool left_out) {
    // Recorded as well, so that a later note() of the same text stays quiet.
    said_.insert(text);
    pending_.push_back(Notice{text, left_out});
}

void Notes::note_no_start(int error) { note(std::string("cannot start a helper process: ") + std::strerror(error), true); }

bool Notes::take(Notice& out) {
    if (pending_.empty()) return false;
    out = std::move(pending_.front());
    pending_.pop_front();
    return true;
}

bool HostGuard::retry_after_not_ready() { return handler != nullptr && handler(0x00) == 1; }

std::string HostGuard::why(const Answer& a) const {
    switch (a.status) {
    case Answer::Status::timeout:
        return a.reason.empty() ? "no answer within " + std::to_string(timeout_ms) + " ms" : a.reason;
    case Answer::Status::lost: return "the helper process died";
    case Answer::Status::no_start: return std::string("cannot start a helper process: ") + std::strerror(a.error);
    default: return std::strerror(a.error);
    }
}

bool HostGuard::remembered_stuck(const std::string& mount) {
    const auto it = remembered.find(mount);
    if (it == remembered.end()) return false;
    if (still_there(it->second)) return true;
    remembered.erase(it);
    return false;
}

bool HostGuard::wait_remembered(const std::string& mount) {
    if (!remembered_stuck(mount)) return true;
    const StuckRecord r = remembered.at(mount);
    // Not a child of this run: its end is seen through a pidfd, opened
    // while the pid is still that process.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, r.pid, 0));
    bool gone = false;
    // Checked again after the open: a pid that changed hands in between would have this wait for a
    // stranger.
    if (fd >= 0 && still_there(r)) gone = wait_readable(fd, monotonic_ms() + timeout_ms);
    if (fd >= 0) close(fd);
    // Without a pidfd nothing was waited for, and this fresh lookup alone decides.
    return gone || !remembered_stuck(mount);
}

std::vector<Answer> HostGuard::run(const std::vector<Job>& jobs, const std::function<void(std::size_t)>& before_wait) {
    std::vector<Job> sent;
    // Maps an index in sent back to jobs: with the middle one of three held back, where is {0, 2},
    // and got[1] lands in answers[2].
    std::vector<std::size_t> where;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        if (batch.out_on(jobs[k].mount) || remembered_stuck(jobs[k].mount)) continue;
        sent.push_back(jobs[k]);
        where.push_back(k);
    }
    std::vector<Answer> answers(jobs.size());
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        answers[k].status = Answer::Status::timeout;
        if (const auto r = remembered.find(jobs[k].mount); r != remembered.end()) {
            answers[k].reason = "a helper of an earlier run is still stuck there (pid " + std::to_string(r->second.pid) + ")";
        }
    }
    std::vector<Answer> got = guard.run(sent, timeout_ms, [&](std::size_t k) {
        if (before_wait) before_wait(where[k]);
    });
    for (std::size_t i = 0; i < got.size(); ++i) answers[where[i]] = std::move(got[i]);
    return answers;
}

Guarded HostGuard::call(const Job& job, const std::string& what) {
    Guarded g;
    g.answer = run({job}).front();
    for (;;) {
        if (g.answer.status == Answer::Status::no_start) {
            notes.note_no_start(g.answer.error); // no prompt: no drive is at fault
            g.not_ready = true;
            return g;
        }
        // A job that was carried out can still count as not ready: EIO goes to the handler, while
        // ENOENT is returned to the caller as a plain answer.
        const bool not_ready = g.answer.status != Answer::Status::done || errno_means_not_ready(g.answer.error);
        if (!not_ready) return g;
        if (!retry_after_not_ready()) {
            g.not_ready = true;
            if (!what.empty()) notes.note(what + ": " + why(g.answer) + "; left out", true);
            return g;
        }
        // Again: a helper still at a job on that mount is waited for, the
        // mount not asked a second time.
        if (remembered_stuck(job.mount)) {
            g.answer = Answer{};
            g.answer.status = Answer::Status::timeout;
            // If the wait fails, the timeout set above stands and the next round asks the handler
            // again.
            if (wait_remembered(job.mount)) g.answer = guard.call(job, timeout_ms);
        } else if (batch.out_on(job.mount)) {
            g.answer = Answer{};
            g.answer.status = Answer::Status::timeout;
            if (batch.wait_out(job.mount, timeout_ms)) g.answer = guard.call(job, timeout_ms);
        } else {
            g.answer = guard.wait_stuck(job, timeout_ms);
        }
    }
}

} // namespace vm::host
