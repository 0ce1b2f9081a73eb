// The helper that stays for the program's file calls, and the guard that
// keeps one such helper per dead mount at the most.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// --- the helper that stays ---------------------------------------------------

int GuardHelper::start() {
    const Handler handler = handler_;
    return start_helper(
        true,
        [handler](int fd) {
            // One request after the other until the program goes away.
            for (;;) {
                std::uint32_t len = 0;
                if (!read_exact(fd, &len, 4)) return;
                std::string request(len, '\0');
                if (len > 0 && !read_exact(fd, request.data(), len)) return;
                std::string data;
                const std::int32_t err = handler(request, data);
                const auto dlen = static_cast<std::uint32_t>(data.size());
                std::string msg(8, '\0');
                std::memcpy(msg.data(), &err, 4);
                std::memcpy(msg.data() + 4, &dlen, 4);
                msg += data;
                if (!write_all(fd, msg.data(), msg.size())) return;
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
    got_.clear();
}

bool GuardHelper::take_answer(HelperAnswer& answer, bool& died) {
    died = false;
    for (;;) {
        if (got_.size() >= 8) {
            std::uint32_t dlen = 0;
            std::memcpy(&dlen, got_.data() + 4, 4);
            if (got_.size() >= 8 + std::size_t{dlen}) {
                std::int32_t err = 0;
                std::memcpy(&err, got_.data(), 4);
                answer.status = HelperAnswer::Status::done;
                answer.error = err;
                answer.data = got_.substr(8, dlen);
                got_.erase(0, 8 + std::size_t{dlen});
                busy_ = false;
                return true;
            }
        }
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return false;
        char buf[65536];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            died = true;
            return false;
        }
        got_.append(buf, static_cast<std::size_t>(n));
    }
}

bool GuardHelper::await(long long deadline_ms) {
    if (!busy_) return true;
    for (;;) {
        HelperAnswer thrown_away;
        bool died = false;
        if (take_answer(thrown_away, died)) return true;
        if (died) {
            stop();
            return true;
        }
        if (!wait_readable(fd_, deadline_ms)) return false;
    }
}

HelperAnswer GuardHelper::call(long long deadline_ms, const std::string& request) {
    HelperAnswer answer;
    // A helper that has gone (killed from outside) is replaced once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (pid_ < 0) {
            if (const int e = start(); e != 0) {
                answer.status = HelperAnswer::Status::no_start;
                answer.error = e;
                return answer;
            }
        }
        const auto len = static_cast<std::uint32_t>(request.size());
        std::string msg(reinterpret_cast<const char*>(&len), 4);
        msg += request;
        if (!write_all(fd_, msg.data(), msg.size())) {
            stop();
            continue;
        }
        busy_ = true;
        for (;;) {
            bool died = false;
            if (take_answer(answer, died)) return answer;
            if (died) break;
            if (!wait_readable(fd_, deadline_ms)) {
                answer.status = HelperAnswer::Status::timeout;
                return answer;
            }
        }
        stop(); // died while answering
    }
    answer.status = HelperAnswer::Status::lost;
    return answer;
}

HelperAnswer Guard::call(const std::string& mount, int timeout_ms, const std::string& request) {
    const long long deadline = monotonic_ms() + timeout_ms;
    // Stuck helpers that have answered since are done with.
    std::erase_if(stuck_, [](auto& entry) { return entry.second->await(0) && (entry.second->stop(), true); });
    if (auto it = stuck_.find(mount); it != stuck_.end()) {
        // The mount has a call out already: wait for that one, fork nothing.
        if (!it->second->await(deadline)) {
            HelperAnswer a;
            a.status = HelperAnswer::Status::timeout;
            return a;
        }
        it->second->stop();
        stuck_.erase(it);
    }
    if (!ready_) ready_ = std::make_unique<GuardHelper>(handler_);
    HelperAnswer a = ready_->call(deadline, request);
    if (a.status == HelperAnswer::Status::timeout) stuck_[mount] = std::move(ready_);
    return a;
}

} // namespace vm::host
