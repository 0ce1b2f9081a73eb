#include "host/linux/helper/serve.h"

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

} // namespace

void serve(int fd) {
    Incoming in(fd);
    std::string body;
    std::uint32_t done_group = 0; // a search that has found its file
    while (in.next(body)) {
        Request request;
        if (!parse_request(body, request)) return; // nothing sensible can follow
        if (request.group != 0 && request.group == done_group) continue;
        Reply reply;
        std::function<void()> after;
        bool sent = true;
        serve_request(request, reply, after, [&](Reply& first) {
            const std::string out = frame_reply(first);
            sent = sent && write_all(fd, out.data(), out.size());
        });
        if (!sent) return;
        if (request.group != 0 && request.stop_at_success && reply.error == 0) done_group = request.group;
        const std::string out = frame_reply(reply);
        // What follows a reply is done also when nobody takes the reply any
        // more (the listings written back as the program ends).
        const bool replied = write_all(fd, out.data(), out.size());
        if (after) after();
        if (!replied) return;
    }
}

} // namespace vm::host
