/*
 * Turns requests and replies into length-prefixed messages and back, and moves bytes over
 * descriptors. The frame functions put the body's length in front, while the parse functions
 * expect a body with that length already taken off. Integers are copied in the machine's own byte
 * order, and each parser must read fields in the order its frame function wrote them.
 */
#include "host/linux/helper/wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vm::host {

namespace {

void put32(std::string& out, std::uint32_t v) {
    char b[4];
    std::memcpy(b, &v, 4);
    out.append(b, 4);
}

// Takes the number off the front of in; with fewer than four bytes left, both arguments stay as
// they were.
bool get32(std::string_view& in, std::uint32_t& v) {
    if (in.size() < 4) return false;
    std::memcpy(&v, in.data(), 4);
    in.remove_prefix(4);
    return true;
}

void put_text(std::string& out, std::string_view text) {
    put32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

bool get_text(std::string_view& in, std::string& text) {
    std::uint32_t n = 0;
    // Checking the length against what remains stops a false one from reaching past the body. On
    // failure the length itself may already be consumed.
    if (!get32(in, n) || n > in.size()) return false;
    text.assign(in.substr(0, n));
    in.remove_prefix(n);
    return true;
}

std::string framed(std::string body) {
    std::string out;
    out.reserve(body.size() + 4);
    put32(out, static_cast<std::uint32_t>(body.size()));
    out += body;
    return out;
}

} // namespace

std::string pack_fields(const std::vector<std::string>& fields) {
    std::string out;
    for (const auto& f : fields) put_text(out, f);
    return out;
}

// Stops at the first malformed field and returns those before it without an error, so callers
// check the count, as unpack_statfs does. The fields "ab" and "" pack into 4+2+4 = 10 bytes and
// come back as two.
std::vector<std::string> unpack_fields(std::string_view packed) {
    std::vector<std::string> out;
    std::string f;
    while (!packed.empty() && get_text(packed, f)) out.push_back(f);
    return out;
}

std::string frame_request(const Request& r) {
    std::string body;
    put32(body, r.id);
    put32(body, r.group);
    body.push_back(r.stop_at_success ? 1 : 0);
    body.push_back(static_cast<char>(r.op));
    body += pack_fields(r.fields);
    return framed(std::move(body));
}

bool parse_request(std::string_view body, Request& out) {
    out = Request{};
    if (!get32(body, out.id) || !get32(body, out.group) || body.size() < 2) return false;
    out.stop_at_success = body[0] != 0;
    const auto op = static_cast<std::uint8_t>(body[1]);
    // Checked before the cast: 0 and anything from kOpCount up is refused, so an Op added after
    // history_samples must also move kOpCount.
    if (op < 1 || op >= kOpCount) return false;
    out.op = static_cast<Op>(op);
    body.remove_prefix(2);
    std::string f;
    while (!body.empty()) {
        if (!get_text(body, f)) return false;
        out.fields.push_back(f);
    }
    return true;
}

std::string frame_reply(const Reply& r) {
    std::string body;
    // The fixed part is 4+1+4+4 = 13 bytes, so 16 spare covers it.
    body.reserve(r.reason.size() + r.data.size() + 16);
    put32(body, r.id);
    body.push_back(r.more ? 1 : 0);
    put32(body, static_cast<std::uint32_t>(r.error));
    put_text(body, r.reason);
    // The data goes last without a length; parse_reply takes whatever remains as data.
    body += r.data;
    return framed(std::move(body));
}

bool parse_reply(std::string_view body, Reply& out) {
    out = Reply{};
    std::uint32_t error = 0;
    if (!get32(body, out.id) || body.empty()) return false;
    out.more = body[0] != 0;
    body.remove_prefix(1);
    if (!get32(body, error) || !get_text(body, out.reason)) return false;
    out.error = static_cast<std::int32_t>(error);
    out.data.assign(body);
    return true;
}

bool read_exact(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 is the end of the stream; bytes that arrived earlier stay in the buffer.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    bool socket = true;
    while (size > 0) {
        // send comes first because MSG_NOSIGNAL turns a broken connection into an error instead of
        // a signal; ENOTSOCK switches the rest of the call to write.
        ssize_t n = socket ? send(fd, p, size, MSG_NOSIGNAL) : write(fd, p, size);
        if (n < 0 && errno == ENOTSOCK) {
            socket = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // Retrying a write that took nothing could loop forever.
        if (n == 0) return ENOSPC;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace vm::host
