#include "host/linux/helper/serve.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "host/linux/helper/ops.h"
#include "host/linux/helper/wire.h"

namespace vm::host {

namespace {

// The requests of a burst come in one read (a survey, a search along
// PATH); one message is taken out at a time.
class Incoming {
public:
    explicit Incoming(int fd) : fd_(fd) {}

    // Whether a whole request is here already, to be read without a wait.
    bool ready() const {
        if (buffer_.size() - pos_ < 4) return false;
        std::uint32_t len = 0;
        std::memcpy(&len, buffer_.data() + pos_, 4);
        return buffer_.size() - pos_ - 4 >= len;
    }

    bool next(std::string& body) {
        for (;;) {
            if (buffer_.size() - pos_ >= 4) {
                std::uint32_t len = 0;
                std::memcpy(&len, buffer_.data() + pos_, 4);
                if (buffer_.size() - pos_ - 4 >= len) {
                    body.assign(buffer_, pos_ + 4, len);
                    pos_ += 4 + len;
                    return true;
                }
            }
            buffer_.erase(0, pos_);
            pos_ = 0;
            char piece[65536];
            const ssize_t n = read(fd_, piece, sizeof piece);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buffer_.append(piece, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    std::string buffer_;
    std::size_t pos_ = 0;
};

Progress* beating = nullptr;
thread_local bool serving = false; // work of another thread says nothing of the request

} // namespace

void beat() {
    if (serving && beating != nullptr) beating->beats.fetch_add(1, std::memory_order_release);
}

void serve(int fd, Progress& progress) {
    beating = &progress;
    serving = true;
    Incoming in(fd);
    std::string body, out;
    std::uint32_t done_group = 0; // a search that has found its file
    const auto flush = [&] {
        const bool sent = out.empty() || write_all(fd, out.data(), out.size()) == 0;
        out.clear();
        return sent;
    };
    while (in.next(body)) {
        Request request;
        if (!parse_request(body, request)) return; // nothing sensible can follow
        if (request.group != 0 && request.group == done_group) continue;
        // Each request's deadline runs from its own start: the replies of
        // a burst wait for its end, so the program cannot tell by them.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        progress.started_ms.store(static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000, std::memory_order_relaxed);
        progress.started.store(request.id, std::memory_order_release);
        Reply reply;
        std::function<void()> after;
        bool sent = true;
        serve_request(request, reply, after, [&](Reply& first) {
            // What follows it may hang: what was found must be known first.
            out += frame_reply(first);
            sent = flush();
        });
        if (!sent) return;
        const bool found = request.group != 0 && request.stop_at_success && reply.error == 0;
        if (found) done_group = request.group;
        out += frame_reply(reply);
        progress.finished.store(request.id, std::memory_order_release);
        // What follows a reply is done also when nobody takes the reply any
        // more (the listings written back as the program ends).
        const bool burst_goes_on = in.ready() && !found;
        const bool replied = burst_goes_on || flush();
        if (after) after();
        if (!replied) return;
    }
    flush();
}

} // namespace vm::host
