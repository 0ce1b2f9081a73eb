// The helper that stays for the program's file calls: its side of the
// requests and answers (single ones and runs) and the program's side.
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "host/guard.h"

namespace vm::host {

namespace {

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ENOTSOCK) {
            const ssize_t w = write(fd, p, size);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            size -= static_cast<std::size_t>(w);
            continue;
        }
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_exact(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string pack_fields(const std::vector<std::string>& fields) {
    std::string out;
    for (const auto& f : fields) {
        const auto len = static_cast<std::uint32_t>(f.size());
        out.append(reinterpret_cast<const char*>(&len), 4);
        out += f;
    }
    return out;
}

std::vector<std::string> unpack_fields(const std::string& packed) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i + 4 <= packed.size()) {
        std::uint32_t len = 0;
        std::memcpy(&len, packed.data() + i, 4);
        i += 4;
        if (len > packed.size() - i) break;
        out.push_back(packed.substr(i, len));
        i += len;
    }
    return out;
}

// --- runs ------------------------------------------------------------------

namespace {

// The first field of a run: no request of a handler starts with it.
const std::string kRunTag = std::string("\x01") + "run";
// Set in an answer's length word when answers of the same run follow.
constexpr std::uint32_t kMoreFollow = 0x80000000u;

bool unpack_run(const std::string& request, std::vector<std::string>& requests, bool& stop_at_success) {
    static const std::string head = pack_fields({kRunTag});
    if (!request.starts_with(head)) return false;
    std::vector<std::string> f = unpack_fields(request);
    if (f.size() < 3 || f[0] != kRunTag) return false;
    stop_at_success = f[1] == "1";
    requests.assign(std::make_move_iterator(f.begin() + 2), std::make_move_iterator(f.end()));
    return true;
}

bool write_answer(int fd, std::int32_t err, const std::string& data, bool more) {
    const std::uint32_t word = static_cast<std::uint32_t>(data.size()) | (more ? kMoreFollow : 0);
    char head[8];
    std::memcpy(head, &err, 4);
    std::memcpy(head + 4, &word, 4);
    // One piece for a small answer; a large one is sent from where it is.
    if (data.size() <= 4096) {
        char small[8 + 4096];
        std::memcpy(small, head, 8);
        std::memcpy(small + 8, data.data(), data.size());
        return write_all(fd, small, 8 + data.size());
    }
    return write_all(fd, head, 8) && write_all(fd, data.data(), data.size());
}

constexpr long long kCancelLookNs = 200'000;

long long monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

// Whether the program has asked, meanwhile, to end the run: nothing but
// that empty request ever comes while a run is going on.
bool cancel_came(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    std::uint32_t len = 0;
    if (!read_exact(fd, &len, 4)) return true;
    std::string rest(len, '\0');
    if (len > 0) read_exact(fd, rest.data(), len);
    return true;
}

// Set in a helper while it answers requests.
bool in_helper = false;
std::vector<std::function<void()>>& after_work() {
    static std::vector<std::function<void()>> work;
    return work;
}

// What a handler named with then_serve for the request it served.
std::string& follow_up() {
    static std::string request;
    return request;
}

void run_after_work() {
    if (after_work().empty()) return;
    // The program first, where the two share a processor: it has its
    // answer and need not wait for this (a log's sync) to go on.
    sched_yield();
    auto work = std::move(after_work());
    after_work().clear();
    for (auto& w : work) w();
}

} // namespace

void then_serve(std::string request) { follow_up() = std::move(request); }

void after_answer(std::function<void()> work) {
    if (!in_helper) {
        work();
        return;
    }
    after_work().push_back(std::move(work));
}

std::string pack_run(const std::vector<std::string>& requests, bool stop_at_success) {
    std::vector<std::string> f;
    f.reserve(requests.size() + 2);
    f.push_back(kRunTag);
    f.push_back(stop_at_success ? "1" : "0");
    f.insert(f.end(), requests.begin(), requests.end());
    return pack_fields(f);
}

// --- the helper that stays ---------------------------------------------------

int GuardHelper::start() {
    const Handler handler = handler_;
    return start_helper(
        true,
        [handler](int fd) {
            // One request after the other until the program goes away.
            in_helper = true;
            bool asked = false;
            for (;;) {
                std::uint32_t len = 0;
                // The next request of a burst comes at once; where none comes,
                // the helper has nothing to do for a while.
                if (!spin_until_readable(fd) && asked) settle_helper_processor();
                if (!read_exact(fd, &len, 4)) return;
                asked = true;
                std::string request(len, '\0');
                if (len > 0 && !read_exact(fd, request.data(), len)) return;
                if (len == 0) continue; // a cancel that came after its run had ended
                std::vector<std::string> run;
                bool stop_at_success = false;
                if (!unpack_run(request, run, stop_at_success)) {
                    std::string data;
                    const std::int32_t err = handler(request, data);
                    follow_up().clear();
                    const bool sent = write_answer(fd, err, data, false);
                    run_after_work();
                    if (!sent) return;
                    continue;
                }
                long long looked = 0;
                for (std::size_t k = 0; k < run.size(); ++k) {
                    std::string data;
                    const std::int32_t err = handler(run[k], data);
                    // A cancel is looked for once in a while: a poll for each
                    // request would cost more than the requests of a search.
                    const long long now = monotonic_ns();
                    const bool look = now - looked >= kCancelLookNs;
                    if (look) looked = now;
                    const bool success_ends = stop_at_success && err == 0;
                    std::string then = std::move(follow_up());
                    follow_up().clear();
                    const bool last = k + 1 == run.size() || success_ends || (look && cancel_came(fd));
                    const bool follows = last && success_ends && !then.empty();
                    const bool sent = write_answer(fd, err, data, !last || follows);
                    run_after_work();
                    if (!sent) return;
                    if (follows) {
                        data.clear();
                        const std::int32_t then_err = handler(then, data);
                        follow_up().clear();
                        const bool then_sent = write_answer(fd, then_err, data, false);
                        run_after_work();
                        if (!then_sent) return;
                    }
                    if (last) break;
                }
            }
        },
        pid_, fd_);
}

void GuardHelper::stop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (pid_ > 0) {
        if (busy_) end_helper(pid_); // still stuck: no use waiting for it
        else reap_helper(pid_);      // ends on the closed socket
    }
    pid_ = -1;
    busy_ = false;
    head_got_ = body_got_ = 0;
    body_.clear();
    ahead_len_ = ahead_pos_ = 0;
}

bool GuardHelper::take_answer(HelperAnswer& answer, bool& died) {
    died = false;
    for (;;) {
        // The head, then the data straight into place: a file of megabytes
        // is copied once on this side. Small answers come in one read, as
        // many as have come (a run answers in a burst).
        const bool in_head = head_got_ < sizeof head_;
        char* to = in_head ? head_ + head_got_ : body_.data() + body_got_;
        const std::size_t want = in_head ? sizeof head_ - head_got_ : body_.size() - body_got_;
        if (want > 0) {
            std::size_t got = 0;
            if (ahead_pos_ < ahead_len_) {
                got = std::min(want, ahead_len_ - ahead_pos_);
                std::memcpy(to, ahead_.data() + ahead_pos_, got);
                ahead_pos_ += got;
            } else {
                const bool direct = !in_head && want >= ahead_.size();
                const ssize_t n = recv(fd_, direct ? to : ahead_.data(), direct ? want : ahead_.size(), MSG_DONTWAIT);
                ahead_len_ = !direct && n > 0 ? static_cast<std::size_t>(n) : 0;
                ahead_pos_ = 0;
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
                if (n <= 0) {
                    died = true;
                    return false;
                }
                if (!direct) continue;
                got = static_cast<std::size_t>(n);
            }
            (in_head ? head_got_ : body_got_) += got;
            if (in_head && head_got_ == sizeof head_) {
                std::uint32_t word = 0;
                std::memcpy(&word, head_ + 4, 4);
                body_.assign(word & ~kMoreFollow, '\0');
                body_got_ = 0;
            }
            if (head_got_ < sizeof head_ || body_got_ < body_.size()) continue;
        }
        std::int32_t err = 0;
        std::uint32_t word = 0;
        std::memcpy(&err, head_, 4);
        std::memcpy(&word, head_ + 4, 4);
        answer.status = HelperAnswer::Status::done;
        answer.error = err;
        answer.data = std::move(body_);
        answer.more = (word & kMoreFollow) != 0;
        body_.clear();
        head_got_ = body_got_ = 0;
        busy_ = answer.more;
        return true;
    }
}

bool GuardHelper::await(long long deadline_ms) {
    if (!busy_) return true;
    for (;;) {
        HelperAnswer thrown_away;
        bool died = false;
        if (take_answer(thrown_away, died)) {
            if (!thrown_away.more) return true;
            continue;
        }
        if (died) {
            stop();
            return true;
        }
        if (!wait_readable(fd_, deadline_ms)) return false;
    }
}

int GuardHelper::send(const std::string& request) {
    // A helper that has gone (killed from outside) is replaced once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (pid_ < 0) {
            if (const int e = start(); e != 0) return e;
        }
        const auto len = static_cast<std::uint32_t>(request.size());
        std::string msg(reinterpret_cast<const char*>(&len), 4);
        msg += request;
        if (write_all(fd_, msg.data(), msg.size())) {
            busy_ = true;
            return 0;
        }
        stop();
    }
    return -1;
}

HelperAnswer GuardHelper::next(long long deadline_ms) {
    HelperAnswer answer;
    if (!busy_) return answer; // nothing asked: lost
    for (;;) {
        bool died = false;
        if (take_answer(answer, died)) return answer;
        if (died) {
            stop();
            answer.status = HelperAnswer::Status::lost;
            return answer;
        }
        if (!wait_readable(fd_, deadline_ms)) {
            answer.status = HelperAnswer::Status::timeout;
            return answer;
        }
    }
}

void GuardHelper::cancel() {
    if (!busy_ || fd_ < 0) return;
    const std::uint32_t none = 0;
    write_all(fd_, &none, 4);
}

HelperAnswer GuardHelper::call(long long deadline_ms, const std::string& request) {
    HelperAnswer answer;
    // Killed from outside while answering: replaced once, asked again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (const int e = send(request); e != 0) {
            answer.status = e > 0 ? HelperAnswer::Status::no_start : HelperAnswer::Status::lost;
            answer.error = e > 0 ? e : 0;
            return answer;
        }
        answer = next(deadline_ms);
        if (answer.status != HelperAnswer::Status::lost) return answer;
    }
    return answer;
}

} // namespace vm::host
