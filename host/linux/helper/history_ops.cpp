/*
 * Turns history requests and answers into flat string fields and back, and serves the three
 * history requests a helper gets. A store goes to append_all first and may hand back database work
 * for later; the two reads parse their fields, call vm::history and pack the result together with
 * its notes. Each packer and its reader share one field order, so a change to one needs the same
 * change in the other: pack_history_request goes with history_read, and the answer and series
 * packers with their unpackers. Records travel as raw memory, so both ends must agree on the
 * layout of the structs.
 */
#include "host/linux/helper/history_ops.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "host/linux/helper/file_ops.h"
#include "host/linux/helper/paths.h"
#include "host/linux/helper/serve.h"
#include "host/linux/helper/wire.h"
#include "host/history/requests.h"

namespace vm::host {

namespace {

namespace h = vm::history;

// Text that does not start with a number gives 0, and a value out of range is clamped. The callers
// below check how many fields came, not what is in them.
long long number(const std::string& t) { return std::strtoll(t.c_str(), nullptr, 10); }

template <typename T>
std::string bytes_of(const T* p, std::size_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    return std::string(reinterpret_cast<const char*>(p), n * sizeof(T));
}

// Refuses a length that is not a whole number of records: with a T of 16 bytes, 32 bytes give two
// records and 40 give false. Empty input is valid and leaves out empty.
template <typename T>
bool from_bytes(const std::string& b, std::vector<T>& out) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (b.size() % sizeof(T) != 0) return false;
    out.resize(b.size() / sizeof(T));
    // Copied rather than cast, as the string's bytes need not be aligned for T. The test keeps a
    // null data() of an empty vector away from memcpy.
    if (!b.empty()) std::memcpy(out.data(), b.data(), b.size());
    return true;
}

// The offset in force at now_ms, daylight saving included, positive east of UTC: a tm_gmtoff of
// 3600 seconds gives 3600000.
long long local_offset_ms(long long now_ms) {
    const std::time_t t = static_cast<std::time_t>(now_ms / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    return static_cast<long long>(tm.tm_gmtoff) * 1000;
}

} // namespace

std::vector<std::string> pack_history_request(const HistoryRequest& q, long long now_ms) {
    std::vector<std::string> f = {q.journal,
                                  std::to_string(now_ms),
                                  std::to_string(q.utc_offset_ms),
                                  std::to_string(q.since_ms),
                                  std::to_string(q.until_ms),
                                  std::to_string(q.origin_ms),
                                  std::to_string(q.days_since_ms)};
    // Three fields for each filesystem after the seven fixed ones, so two filesystems make 13
    // fields.
    for (const HistoryId& id : q.filesystems) {
        f.push_back(id.mount);
        f.push_back(id.device);
        f.push_back(id.uuid);
    }
    return f;
}

std::string pack_history_answer(const std::vector<FilesystemHistory>& hs, const std::vector<std::string>& notes) {
    // The notes are packed into a single field of their own, so their number does not shift the
    // fields that follow.
    std::vector<std::string> f = {pack_fields(notes)};
    for (const FilesystemHistory& x : hs) {
        f.push_back(bytes_of(&x.fit, 1));
        f.push_back(bytes_of(x.days.data(), x.days.size()));
    }
    return pack_fields(f);
}

bool unpack_history_answer(std::string_view data, std::vector<FilesystemHistory>& out, std::vector<std::string>& notes) {
    out.clear();
    const std::vector<std::string> f = unpack_fields(data);
    // One field of notes and two per filesystem: three filesystems give 7 fields, and an even
    // count means a broken answer.
    if (f.empty() || f.size() % 2 != 1) return false;
    notes = unpack_fields(f[0]);
    for (std::size_t i = 1; i < f.size(); i += 2) {
        FilesystemHistory& x = out.emplace_back();
        std::vector<HistoryFit> fit;
        // On false, out may still hold the entries read so far, the last one incomplete.
        if (!from_bytes(f[i], fit) || fit.size() != 1 || !from_bytes(f[i + 1], x.days)) return false;
        x.fit = fit.front();
    }
    return true;
}

std::string pack_series(const std::vector<HistorySeries>& s, const std::vector<std::string>& notes) {
    std::vector<std::string> f = {pack_fields(notes)};
    for (const HistorySeries& x : s) {
        f.push_back(x.id.mount);
        f.push_back(x.id.device);
        f.push_back(x.id.uuid);
        f.push_back(bytes_of(x.samples.data(), x.samples.size()));
    }
    return pack_fields(f);
}

bool unpack_series(std::string_view data, std::vector<HistorySeries>& out, std::vector<std::string>& notes) {
    out.clear();
    const std::vector<std::string> f = unpack_fields(data);
    // One field of notes and four per series, so two series give 9 fields.
    if (f.empty() || f.size() % 4 != 1) return false;
    notes = unpack_fields(f[0]);
    for (std::size_t i = 1; i < f.size(); i += 4) {
        HistorySeries& x = out.emplace_back();
        x.id = HistoryId{f[i], f[i + 1], f[i + 2], {}};
        if (!from_bytes(f[i + 3], x.samples)) return false;
    }
    return true;
}

int history_store(const std::vector<std::string>& f, std::string& why, std::string& failed, std::function<void()>& later) {
    // The size is compared with 3 first because the subtraction is unsigned and would wrap. Two
    // pieces make 9 fields.
    if (f.size() < 3 || (f.size() - 3) % 3 != 0) return EINVAL;
    const long long now = number(f[0]);
    const int lock_wait_ms = static_cast<int>(number(f[2]));
    std::vector<std::pair<std::string, std::string>> pieces;
    std::string journal;
    for (std::size_t i = 3; i < f.size(); i += 3) {
        pieces.emplace_back(f[i], f[i + 1]);
        // Should several pieces be marked, the last one counts as the journal.
        if (f[i + 2] == "1") journal = f[i];
    }
    const int stored = append_all(pieces, lock_wait_ms, why, failed);
    // In these cases later is left untouched; without a journal piece or with nothing due, the
    // result is still 0.
    if (stored != 0 || journal.empty() || !h::taking_due(journal, now)) return stored;
    // Only now: the time zone's first read costs a new process a file.
    const long long offset = f[1].empty() ? local_offset_ms(now) : number(f[1]);
    // The journal is the record: the program hears "stored" now, and the
    // database takes the lines just appended once the answer is out, as
    // it takes every line it lacks. Opening SQLite in a new process costs
    // more than the rest of a batch run (its library, the schema, the
    // write-ahead log's index); a database that does not get them now
    // (the helper ended, the database busy or damaged) takes them at its
    // next open.
    later = [journal, now, offset] {
        // Works on copies of journal, now and offset, since history_store has returned by the time
        // this runs.
        h::set_beat(&beat);
        h::take_after_store(journal, now, offset);
    };
    return 0;
}

int history_read(const std::vector<std::string>& f, std::string& data) {
    if (f.size() < 7 || (f.size() - 7) % 3 != 0) return EINVAL;
    HistoryRequest q;
    q.journal = f[0];
    const long long now = number(f[1]);
    q.utc_offset_ms = number(f[2]);
    q.since_ms = number(f[3]);
    q.until_ms = number(f[4]);
    q.origin_ms = number(f[5]);
    q.days_since_ms = number(f[6]);
    for (std::size_t i = 7; i < f.size(); i += 3) q.filesystems.push_back(HistoryId{f[i], f[i + 1], f[i + 2], {}});
    std::vector<FilesystemHistory> out;
    std::vector<std::string> notes;
    h::set_beat(&beat);
    const int e = h::read_histories(q, now, out, notes);
    // Packed even when e is not 0, so data carries the notes of a failed read too.
    data = pack_history_answer(out, notes);
    return e;
}

int history_samples(const std::vector<std::string>& f, std::string& data) {
    if (f.size() != 4) return EINVAL;
    const long long now = number(f[1]);
    // An empty field asks for the local zone at now, while "0" means UTC itself.
    const long long offset = f[2].empty() ? local_offset_ms(now) : number(f[2]);
    std::vector<HistorySeries> out;
    std::vector<std::string> notes;
    h::set_beat(&beat);
    const int e = h::read_series_at(f[0], now, offset, f[3], out, notes);
    data = pack_series(out, notes);
    return e;
}

} // namespace vm::host
