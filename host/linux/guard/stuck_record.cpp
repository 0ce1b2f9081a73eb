/*
 * Turns records of helpers that outlived a run into text and back, and checks whether such a
 * process still exists. The text carries the boot id, since the records count only within one
 * boot, and parsing drops everything when the id differs or a line is malformed. The check reads
 * /proc afresh at each call and compares the number found with the recorded one, so a record's
 * start must come from process_start_time() too.
 */
#include "host/linux/guard/stuck_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace vm::host {

namespace {
constexpr std::string_view kHead = "VOLMETER stuck 1 ";

// A small file of /proc, which never waits for a mount.
std::string read_proc(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[1024];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}
} // namespace

// Nothing is checked here: an identity that holds a newline, or not exactly three fields, makes
// parse_stuck_records() refuse the whole file.
std::string format_stuck_records(std::string_view boot, const std::vector<StuckRecord>& records) {
    std::string out(kHead);
    out += boot;
    out += '\n';
    for (const StuckRecord& r : records) {
        out += std::to_string(r.pid) + " " + std::to_string(r.start) + " " + r.identity + "\n";
    }
    return out;
}

bool parse_stuck_records(std::string_view text, std::string_view boot, std::vector<StuckRecord>& out) {
    out.clear();
    const auto fail = [&] {
        out.clear();
        return false;
    };
    // An unknown boot matches nothing, so a file written with an empty id is refused too.
    if (boot.empty() || !text.starts_with(kHead)) return fail();
    text.remove_prefix(kHead.size());
    const std::size_t head_end = text.find('\n');
    if (head_end == std::string_view::npos || text.substr(0, head_end) != boot) return fail();
    text.remove_prefix(head_end + 1);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return fail();
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        StuckRecord r;
        long long pid = 0;
        // In "812 94211 8:1 / /mnt/a" the number ends at index 3; one more character is dropped
        // for the space, and the next parse starts at 94211.
        auto p = std::from_chars(line.data(), line.data() + line.size(), pid);
        if (p.ec != std::errc() || p.ptr == line.data() + line.size() || *p.ptr != ' ' || pid <= 0) return fail();
        line.remove_prefix(static_cast<std::size_t>(p.ptr - line.data()) + 1);
        p = std::from_chars(line.data(), line.data() + line.size(), r.start);
        if (p.ec != std::errc() || p.ptr == line.data() + line.size() || *p.ptr != ' ') return fail();
        line.remove_prefix(static_cast<std::size_t>(p.ptr - line.data()) + 1);
        // major:minor, root and mount point: three fields, none empty.
        const std::size_t a = line.find(' ');
        // For "8:1 / /mnt/a", a is 3 and b is 5; a plain space in the mount point would make a
        // fourth field and fail.
        const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
        if (a == 0 || b == std::string_view::npos || b == a + 1 || b + 1 >= line.size() ||
            line.find(' ', b + 1) != std::string_view::npos) {
            return fail();
        }
        r.pid = static_cast<pid_t>(pid);
        r.identity = std::string(line);
        out.push_back(std::move(r));
    }
    return true;
}

std::string boot_id() {
    std::string id = read_proc("/proc/sys/kernel/random/boot_id");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    // A blank inside would break the header line, so such an id counts as unknown.
    return id.find_first_of(" \n") == std::string::npos ? id : std::string();
}

// 0 covers an unreadable or malformed entry as well as a process that has gone; callers cannot
// tell them apart.
unsigned long long process_start_time(pid_t pid) {
    if (pid <= 0) return 0;
    const std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may hold anything: the fields after its end.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::string_view rest = std::string_view(stat).substr(close + 1);
    // Field 22, the start time, is the 20th after the name.
    for (int field = 0; field < 20; ++field) {
        const std::size_t sp = rest.find(' ', 1);
        if (sp == std::string_view::npos) return 0;
        rest.remove_prefix(sp);
    }
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    unsigned long long start = 0;
    const auto r = std::from_chars(rest.data(), rest.data() + rest.size(), start);
    if (r.ec != std::errc()) return 0;
    if (stat.size() > close + 2 && stat[close + 2] == 'Z') return 0; // gone, only not reaped yet
    return start;
}

// Without the first test, a record with start 0 would match a process that has gone, which also
// gives 0.
bool still_there(const StuckRecord& r) { return r.start != 0 && process_start_time(r.pid) == r.start; }

} // namespace vm::host
