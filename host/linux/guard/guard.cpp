#include "host/linux/guard/guard.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/linux/guard/process.h"
#include "host/linux/helper/serve.h"

namespace vm::host {

// --- one helper ----------------------------------------------------------------

int HelperLink::start() {
    stop(false);
    buffer_.clear();
    return start_helper([](int fd) { serve(fd); }, pid_, fd_);
}

bool HelperLink::send(const std::string& bytes) { return fd_ >= 0 && write_all(fd_, bytes.data(), bytes.size()); }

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
    forget_answered();
    std::size_t from = 0;
    bool retried = false; // a helper killed from outside: its job is asked once more
    bool found = false;   // a folder of the search holds the file
    while (from < jobs.size()) {
        // The jobs of a mount with a stuck helper are not sent at all.
        std::vector<std::size_t> sent;
        const std::uint32_t group = ++next_group_;
        std::string bytes;
        std::vector<std::uint32_t> ids;
        for (std::size_t k = from; k < jobs.size(); ++k) {
            if (jobs[k].search && found) continue;
            if (stuck_.contains(jobs[k].mount)) {
                answers[k].status = Answer::Status::timeout;
                continue;
            }
            const Request r = request_of(jobs[k], jobs[k].search ? group : 0, jobs[k].search);
            bytes += frame_request(r);
            ids.push_back(r.id);
            sent.push_back(k);
        }
        if (sent.empty()) break;
        if (!ready_) ready_ = std::make_unique<HelperLink>();
        if (!ready_->running()) {
            if (const int e = ready_->start(); e != 0) {
                for (const std::size_t k : sent) answers[k] = Answer{Answer::Status::no_start, e, {}, {}, {}};
                break;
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
            break;
        }
        from = jobs.size();
        for (std::size_t i = 0; i < sent.size(); ++i) {
            const std::size_t k = sent[i];
            // The helper leaves out the folders after the one that held
            // the file.
            if (jobs[k].search && found) continue;
            if (before_wait) before_wait(k);
            Reply r;
            HelperLink::Got got = HelperLink::Got::reply;
            std::string first;
            for (;;) {
                got = ready_->next(r, monotonic_ms() + timeout_ms);
                if (got != HelperLink::Got::reply || r.id != ids[i]) {
                    if (got == HelperLink::Got::reply) continue;
                    break;
                }
                if (!r.more) break;
                first = std::move(r.data); // the last one has a deadline of its own
            }
            answers[k].first = std::move(first);
            if (got == HelperLink::Got::reply) {
                answers[k] = Answer{Answer::Status::done, r.error, std::move(r.reason), std::move(r.data), std::move(answers[k].first)};
                found = found || (jobs[k].search && answers[k].error == 0);
                continue;
            }
            if (got == HelperLink::Got::timeout) {
                // Kept as it is, stuck; the rest go to a new one.
                answers[k].status = Answer::Status::timeout;
                stuck_[jobs[k].mount] = Stuck{std::move(ready_), ids[i]};
                from = k + 1;
                break;
            }
            ready_->stop(true);
            if (!retried) {
                retried = true;
                from = k;
            } else {
                answers[k].status = Answer::Status::lost;
                from = k + 1;
            }
            break;
        }
    }
    return answers;
}

Answer Guard::call(const Job& job, int timeout_ms) { return run({job}, timeout_ms).front(); }

Answer Guard::wait_stuck(const std::string& mount, int timeout_ms) {
    Answer a;
    a.status = Answer::Status::timeout;
    const auto it = stuck_.find(mount);
    if (it == stuck_.end()) return a;
    const long long deadline = monotonic_ms() + timeout_ms;
    Reply r;
    for (;;) {
        const HelperLink::Got got = it->second.link->next(r, deadline);
        if (got == HelperLink::Got::timeout) return a;
        if (got == HelperLink::Got::died) {
            a.status = Answer::Status::lost;
            break;
        }
        if (r.id == it->second.id && !r.more) {
            a = Answer{Answer::Status::done, r.error, std::move(r.reason), std::move(r.data), {}};
            break;
        }
    }
    it->second.link->stop(true);
    stuck_.erase(it);
    return a;
}

bool Guard::post(const Job& job) {
    if (!ready_ || !ready_->running()) return false;
    return ready_->send(frame_request(request_of(job, 0, false)));
}

std::vector<std::string> Guard::end(long long until_ms) {
    std::vector<std::string> held;
    for (auto& [mount, s] : stuck_) {
        if (!kill_and_wait(s.link->pid(), until_ms)) held.push_back(mount);
        s.link->stop(true);
    }
    stuck_.clear();
    return held;
}

} // namespace vm::host
