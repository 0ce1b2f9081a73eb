// The sample log read from its end: only the window of the last days is
// kept, summed up per mount point, so a log of years costs no more than
// its last month.
#include "report/history.h"

#include <vector>

#include "base/platform.h"

namespace vm {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kLongestLine = 64 * 1024;  // a longer one is broken
constexpr int kOldLinesToStop = 64;              // older than the window in a row: the rest is older still
constexpr std::size_t kMostMounts = 1024;        // distinct mount points kept
constexpr long long kClockSlackMs = 5 * 60000;   // a sample this far ahead of now still counts

long long floor_div(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

class LogScanner {
public:
    LogScanner(long long now_ms, long long offset_ms, History& h) : now_(now_ms), offset_(offset_ms), h_(h) {}

    // One whole line; false once the lines have become older than the window.
    bool line(std::string_view text) {
        if (text.empty()) return true;
        ++h_.lines_read;
        SampleLine& s = sample_;
        if (!parse_sample_line(text, s)) return true;
        if (s.time_ms < now_ - kHistoryDays * kDayMs) return ++old_in_a_row_ < kOldLinesToStop;
        old_in_a_row_ = 0;
        if (!s.ok || s.time_ms > now_ + kClockSlackMs) return true;
        auto it = h_.mounts.find(s.mount);
        if (it == h_.mounts.end()) {
            if (h_.mounts.size() >= kMostMounts) return true;
            it = h_.mounts.emplace(s.mount, empty_history(now_, offset_)).first;
        }
        add_sample(it->second, s.time_ms, s.size - s.avail);
        return true;
    }

private:
    long long now_, offset_;
    History& h_;
    SampleLine sample_; // one for every line: its text keeps its room
    int old_in_a_row_ = 0;
};

} // namespace

MountHistory empty_history(long long now_ms, long long utc_offset_ms) {
    MountHistory h;
    h.origin_ms = now_ms;
    h.utc_offset_ms = utc_offset_ms;
    return h;
}

void add_sample(MountHistory& h, long long time_ms, std::uint64_t in_use) {
    const auto y = static_cast<double>(in_use);
    if (h.samples == 0) {
        h.ref = y;
        h.first_ms = h.last_ms = time_ms;
    }
    const double t = static_cast<double>(time_ms - h.origin_ms) / static_cast<double>(kDayMs);
    const double v = y - h.ref;
    ++h.samples;
    h.st += t;
    h.sy += v;
    h.stt += t * t;
    h.sty += t * v;
    if (time_ms < h.first_ms) h.first_ms = time_ms;
    if (time_ms > h.last_ms) h.last_ms = time_ms;
    // The day's last sample stands for the day.
    const long long day = floor_div(time_ms + h.utc_offset_ms, kDayMs);
    const long long today = floor_div(h.origin_ms + h.utc_offset_ms, kDayMs);
    const long long slot = kHistoryDays - (today - day);
    if (slot < 0 || slot > kHistoryDays) return;
    const auto i = static_cast<std::size_t>(slot);
    if (!h.day_in_use[i] || time_ms >= h.day_ms[i]) {
        h.day_in_use[i] = in_use;
        h.day_ms[i] = time_ms;
    }
}

History read_history(const std::string& path, long long now_ms, long long utc_offset_ms) {
    Platform& p = platform();
    const int handle = p.open_file(path);
    if (handle < 0) return History{};
    History history = read_history_from(handle, now_ms, utc_offset_ms);
    p.close_file(handle);
    return history;
}

History read_history_from(int handle, long long now_ms, long long utc_offset_ms) {
    History history;
    Platform& p = platform();
    LogScanner scan(now_ms, utc_offset_ms, history);
    long long pos = p.file_size(handle);
    std::vector<char> chunk(kChunk);
    std::string tail;           // the first bytes of the chunk after: the end of a line begun earlier
    bool tail_too_long = false; // that line is longer than any sample
    bool going = pos > 0;
    while (going && pos > 0) {
        const auto n = static_cast<std::size_t>(pos < static_cast<long long>(kChunk) ? pos : kChunk);
        pos -= static_cast<long long>(n);
        if (p.seek_file(handle, pos) != pos) break;
        std::size_t got = 0;
        while (got < n) {
            const long r = p.read_file(handle, chunk.data() + got, n - got);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        if (got != n) break; // the file shrank under us: what was read stands
        std::string_view data(chunk.data(), n);
        // Lines from the last to the first. The last piece ends a line that
        // the tail of the chunk after completes; the first piece may belong
        // to a line that began in the chunk before.
        std::size_t end = data.size();
        while (going) {
            const std::size_t nl = end == 0 ? std::string_view::npos : data.rfind('\n', end - 1);
            if (nl == std::string_view::npos) break;
            const std::string_view piece = data.substr(nl + 1, end - nl - 1);
            if (end == data.size() && tail_too_long) {
                tail_too_long = false; // the start of the overlong line: skipped
            } else if (end == data.size() && !tail.empty()) {
                going = scan.line(std::string(piece) + tail);
            } else {
                going = scan.line(piece);
            }
            if (end == data.size()) tail.clear();
            end = nl;
        }
        const std::string_view first = data.substr(0, end);
        if (first.size() + tail.size() > kLongestLine) {
            tail.clear();
            tail_too_long = true;
        } else if (!tail_too_long) {
            tail.insert(0, first);
        }
    }
    if (going && pos == 0 && !tail_too_long && !tail.empty()) scan.line(tail);
    return history;
}

long long local_utc_offset_ms() {
    Platform& p = platform();
    const long long utc = p.unix_time_ms();
    const DateTime t = p.date_time();
    const long long local =
        ((days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * 24 + t.hour) * 60 + t.minute) *
            60000LL +
        t.second * 1000LL + t.hundredths * 10LL;
    // Offsets are whole minutes; the two readings lie a moment apart.
    return floor_div(local - utc + 30000, 60000) * 60000;
}

} // namespace vm
