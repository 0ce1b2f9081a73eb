#include "host/linux/guard/guard.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/linux/guard/process.h"
#include "host/linux/helper/serve.h"

namespace vm::host {

namespace {
// How long a killed helper is given to go: a wait on a FUSE server or a
// lock ends at once, one in uninterruptible sleep does not end at all.
constexpr int kKillWaitMs = 100;
} // namespace

// --- one helper ----------------------------------------------------------------

int HelperLink::start() {
    stop(false);
    buffer_.clear();
    if (progress_ != nullptr) munmap(progress_, sizeof(Progress));
    void* page = mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        progress_ = nullptr;
        return errno;
    }
    progress_ = new (page) Progress;
    Progress* progress = progress_;
    return start_helper([progress](int fd) { serve(fd, *progress); }, pid_, fd_);
}

HelperLink::Got HelperLink::wait_for(std::uint32_t id, int timeout_ms, Reply& out, std::string& first,
                                     std::uint32_t& stuck_at) {
    long long deadline = monotonic_ms() + timeout_ms;
    std::uint32_t finished = progress_ != nullptr ? progress_->finished.load(std::memory_order_acquire) : 0;
    std::uint32_t beats = progress_ != nullptr ? progress_->beats.load(std::memory_order_acquire) : 0;
    for (;;) {
        const Got got = next(out, deadline);
        if (got == Got::reply) {
            if (out.id != id) continue; // of an earlier request, given up since
            if (!out.more) return got;
            first = std::move(out.data);
            deadline = monotonic_ms() + timeout_ms; // the rest has a deadline of its own
            continue;
        }
        if (got == Got::died) return got;
        if (progress_ == nullptr) {
            stuck_at = id;
            return got;
        }
        // Its replies come at the end of a burst: where the helper is says
        // more. The request it is at has its deadline from its own start,
        // so a dead mount costs one deadline, not one per request before it;
        // a long request that still beats (the history made from a long
        // journal) is at work, not stuck.
        const std::uint32_t at = progress_->started.load(std::memory_order_acquire);
        const std::uint32_t now_finished = progress_->finished.load(std::memory_order_acquire);
        const std::uint32_t beat = progress_->beats.load(std::memory_order_acquire);
        const long long now = monotonic_ms();
        if (beat != beats) {
            beats = beat;
            deadline = now + timeout_ms;
            continue;
        }
        if (at != now_finished) {
            const long long due = progress_->started_ms.load(std::memory_order_relaxed) + timeout_ms;
            if (due > now) {
                deadline = due;
                continue;
            }
        } else if (now_finished != finished) {
            finished = now_finished; // between two requests: still at work
            deadline = now + timeout_ms;
            continue;
        }
        stuck_at = at;
        return got;
    }
}

bool HelperLink::send(const std::string& bytes) { return fd_ >= 0 && write_all(fd_, bytes.data(), bytes.size()) == 0; }

HelperLink::~HelperLink() {
    stop(false);
    if (progress_ != nullptr) munmap(progress_, sizeof(Progress));
}

HelperLink::Got HelperLink::next(Reply& out, long long deadline_ms) {
    for (;;) {
        if (buffer_.size() >= 4) {
            std::uint32_t len = 0;
            std::memcpy(&len, buffer_.data(), 4);
            if (buffer_.size() - 4 >= len) {
                const bool parsed = parse_reply(std::string_view(buffer_).substr(4, len), out);
                buffer_.erase(0, 4 + static_cast<std::size_t>(len));
                if (!parsed) return Got::died; // it can only have gone wrong
                return Got::reply;
            }
        }
        if (fd_ < 0) return Got::died;
        const ssize_t n = recv(fd_, piece_, sizeof piece_, MSG_DONTWAIT);
        if (n > 0) {
            buffer_.append(piece_, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return Got::died;
        if (errno == EINTR) continue;
        if (deadline_ms <= 0 || !wait_readable(fd_, deadline_ms)) return Got::timeout;
    }
}

bool HelperLink::kill_and_wait(long long until_ms) {
    if (pid_ <= 0) return true;
    if (!vm::host::kill_and_wait(pid_, until_ms)) return false;
    pid_ = -1; // reaped: its number may be another process's by now
    stop(false);
    return true;
}

void HelperLink::stop(bool kill) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (pid_ > 0) {
        if (kill) end_helper(pid_); // still at work: no use waiting for it
        else reap_helper(pid_);     // ends on the closed socket
    }
    pid_ = -1;
}

// --- the helpers of the program --------------------------------------------------

int Guard::start_early() {
    if (!ready_) ready_ = std::make_unique<HelperLink>();
    return ready_->running() ? 0 : ready_->start();
}

Request Guard::request_of(const Job& job, std::uint32_t group, bool stop_at_success) {
    Request r;
    r.id = ++next_id_;
    r.group = group;
    r.stop_at_success = stop_at_success;
    r.op = job.op;
    r.fields = job.fields;
    return r;
}

void Guard::forget_answered() {
    for (auto it = stuck_.begin(); it != stuck_.end();) {
        Reply r;
        HelperLink::Got got = HelperLink::Got::reply;
        bool free = false;
        while ((got = it->second.link->next(r, 0)) == HelperLink::Got::reply) {
            if (r.id == it->second.id && !r.more) free = true;
        }
        if (free || got == HelperLink::Got::died) {
            it->second.link->stop(got != HelperLink::Got::died);
            it = stuck_.erase(it);
        } else {
            ++it;
        }
    }
}

bool Guard::stuck(const std::string& mount) {
    forget_answered();
    return stuck_.contains(mount);
}

std::vector<Answer> Guard::run(const std::vector<Job>& jobs, int timeout_ms,
                               const std::function<void(std::size_t)>& before_wait) {
    std::vector<Answer> answers(jobs.size());
    std::vector<bool> answered(jobs.size(), false);
    forget_answered();
    bool retried = false; // a helper killed from outside: its jobs are asked once more
    bool found = false;   // a folder of the search holds the file
    for (;;) {
        // What is still to be answered goes to the helper that answers, in
        // order; the jobs of a mount with a stuck helper are not sent at all.
        std::vector<std::size_t> sent;
        std::vector<std::uint32_t> ids;
        std::string bytes;
        const std::uint32_t group = ++next_group_;
        for (std::size_t k = 0; k < jobs.size(); ++k) {
            if (answered[k] || (jobs[k].search && found)) continue;
            if (stuck_.contains(jobs[k].mount)) {
                answers[k].status = Answer::Status::timeout;
                answered[k] = true;
                continue;
            }
            const Request r = request_of(jobs[k], jobs[k].search ? group : 0, jobs[k].search);
            bytes += frame_request(r);
            ids.push_back(r.id);
            sent.push_back(k);
        }
        if (sent.empty()) return answers;
        if (!ready_) ready_ = std::make_unique<HelperLink>();
        if (!ready_->running()) {
            if (const int e = ready_->start(); e != 0) {
                for (const std::size_t k : sent) answers[k] = Answer{Answer::Status::no_start, e, {}, {}, {}};
                return answers;
            }
        }
        if (!ready_->send(bytes)) {
            // Gone since it was last used: a new one, once.
            ready_->stop(true);
            if (!retried) {
                retried = true;
                continue;
            }
            for (const std::size_t k : sent) answers[k].status = Answer::Status::lost;
            return answers;
        }
        bool again = false;
        for (std::size_t i = 0; i < sent.size() && !again; ++i) {
            const std::size_t k = sent[i];
            // The helper leaves out the folders after the one that held
            // the file.
            if (jobs[k].search && found) continue;
            if (before_wait) before_wait(k);
            Reply r;
            std::uint32_t stuck_at = 0;
            const HelperLink::Got got = ready_->wait_for(ids[i], timeout_ms, r, answers[k].first, stuck_at);
            if (got == HelperLink::Got::reply) {
                answers[k] = Answer{Answer::Status::done, r.error, std::move(r.reason), std::move(r.data), std::move(answers[k].first)};
                answered[k] = true;
                found = found || (jobs[k].search && answers[k].error == 0);
                continue;
            }
            if (got == HelperLink::Got::timeout) {
                // Kept as it is, stuck on the job it is at; what it had done
                // before that, unsent, and the rest go to a new one.
                std::size_t at = i;
                for (std::size_t j = i; j < sent.size(); ++j) {
                    if (ids[j] == stuck_at) at = j;
                }
                Answer& late = answers[sent[at]];
                late.status = Answer::Status::timeout;
                late.first = at == i ? answers[k].first : std::string();
                answered[sent[at]] = true;
                // Nothing may land after the failure is told: a write is
                // stopped with its helper, where the kernel lets it go.
                bool freed = false;
                if (jobs[sent[at]].write) {
                    freed = ready_->kill_and_wait(monotonic_ms() + kKillWaitMs);
                    late.may_land = !freed;
                }
                if (!freed) stuck_[jobs[sent[at]].mount] = Stuck{std::move(ready_), ids[at]};
                again = true;
                break;
            }
            ready_->stop(true);
            if (retried) {
                answers[k].status = Answer::Status::lost;
                answered[k] = true;
            }
            retried = true;
            again = true;
        }
        if (!again) return answers;
    }
}

Answer Guard::call(const Job& job, int timeout_ms) { return run({job}, timeout_ms).front(); }

Answer Guard::wait_stuck(const Job& job, int timeout_ms) {
    const auto it = stuck_.find(job.mount);
    if (it == stuck_.end()) return call(job, timeout_ms);
    Reply r;
    std::string first;
    std::uint32_t stuck_at = 0;
    const HelperLink::Got got = it->second.link->wait_for(it->second.id, timeout_ms, r, first, stuck_at);
    if (got == HelperLink::Got::timeout && stuck_at == it->second.id) {
        Answer a;
        a.status = Answer::Status::timeout;
        a.first = std::move(first);
        return a;
    }
    // Answered; or done with that job and stuck on a later one, its reply
    // held back with that one's: the mount answers, and is asked anew.
    it->second.link->stop(true);
    stuck_.erase(it);
    if (got != HelperLink::Got::reply) return call(job, timeout_ms);
    return Answer{Answer::Status::done, r.error, std::move(r.reason), std::move(r.data), std::move(first)};
}

bool Guard::post(const Job& job) {
    if (!ready_ || !ready_->running()) return false;
    return ready_->send(frame_request(request_of(job, 0, false)));
}

std::vector<Held> Guard::end(long long until_ms) {
    std::vector<Held> held;
    for (auto& [mount, s] : stuck_) {
        const pid_t pid = s.link->pid();
        if (!s.link->kill_and_wait(until_ms)) held.push_back(Held{mount, pid});
        s.link->stop(true);
    }
    stuck_.clear();
    return held;
}

} // namespace vm::host
