#include "host/linux/helper/history_ops.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <type_traits>

#include "host/linux/helper/file_ops.h"
#include "host/linux/helper/paths.h"
#include "host/linux/helper/serve.h"
#include "host/linux/helper/wire.h"
#include "host/linux/history/history_db.h"
#include "report/history.h"

namespace vm::host {

namespace {

namespace h = vm::history;

long long number(const std::string& t) { return std::strtoll(t.c_str(), nullptr, 10); }

template <typename T>
std::string bytes_of(const T* p, std::size_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    return std::string(reinterpret_cast<const char*>(p), n * sizeof(T));
}

template <typename T>
bool from_bytes(const std::string& b, std::vector<T>& out) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (b.size() % sizeof(T) != 0) return false;
    out.resize(b.size() / sizeof(T));
    if (!b.empty()) std::memcpy(out.data(), b.data(), b.size());
    return true;
}

std::string said(int e, const h::Database& db) {
    std::string text = std::strerror(e);
    if (!db.error.empty() && db.error != text) text += " (" + db.error + ")";
    return text;
}

// The database beside the journal, opened (made where missing when
// make is true, else only where there is a journal to make it of) and
// brought up to date with the journal; null with the errno in e. Each
// request opens it afresh: a file held open between requests would keep
// its filesystem from being unmounted or made read-only while the program
// runs.
std::shared_ptr<h::Database> open_database(const std::string& journal, long long now, long long offset, bool make,
                                           std::vector<std::string>& notes, int& e) {
    const std::string path = h::database_name(journal);
    h::set_beat(&beat);
    if (!make && access(path.c_str(), F_OK) != 0 && access(journal.c_str(), F_OK) != 0 &&
        access((journal + ".1").c_str(), F_OK) != 0) {
        e = ENOENT; // no history yet, and no file made for nothing
        return nullptr;
    }
    auto db = std::make_shared<h::Database>();
    h::OpenReport report;
    e = h::open_history(path, journal, now, offset, *db, &report);
    // Another user's history that we may read, not write (root's, read
    // by a monitoring user): read as it is, even when a line or two behind.
    if (!make && (e == EROFS || e == EACCES)) e = h::open_history(path, journal, now, offset, *db, &report, false);
    // Stores checkpoint when the log is long (history_store's later).
    db->checkpoint_on_close = false;
    if (report.rebuilt) {
        notes.push_back("the history " + path + " was damaged: kept as " + report.damaged_copy +
                        ", and made again from " + journal);
    }
    if (e != 0) {
        notes.push_back("the history " + path + ": " + said(e, *db));
        return nullptr;
    }
    return db;
}

long long local_offset_ms(long long now_ms) {
    const std::time_t t = static_cast<std::time_t>(now_ms / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    return static_cast<long long>(tm.tm_gmtoff) * 1000;
}

// A filesystem's history, and that of the same mount point and device
// from lines written before its UUID was known: an unknown UUID is no
// other disk.
std::vector<h::Identity> with_older(const HistoryId& id) {
    std::vector<h::Identity> ids = {h::Identity{id.mount, id.device, id.uuid}};
    if (!id.uuid.empty()) ids.push_back(h::Identity{id.mount, id.device, {}});
    return ids;
}

void merge(HistoryFit& a, const h::Fit& b) {
    if (b.samples == 0) return;
    if (a.samples == 0) {
        a = HistoryFit{b.samples, b.first_ms, b.last_ms, b.ref, b.st, b.sy, b.stt, b.sty};
        return;
    }
    const double shift = b.ref - a.ref; // b's y as a's
    a.sy += b.sy + static_cast<double>(b.samples) * shift;
    a.sty += b.sty + shift * b.st;
    a.st += b.st;
    a.stt += b.stt;
    a.samples += b.samples;
    a.first_ms = std::min(a.first_ms, b.first_ms);
    a.last_ms = std::max(a.last_ms, b.last_ms);
}

HistorySample sample_of(const h::Sample& s) { return HistorySample{s.time_ms, s.size, s.free, s.avail}; }

} // namespace

std::vector<std::string> pack_history_request(const HistoryRequest& q, long long now_ms) {
    std::vector<std::string> f = {q.journal,
                                  std::to_string(now_ms),
                                  std::to_string(q.utc_offset_ms),
                                  std::to_string(q.since_ms),
                                  std::to_string(q.until_ms),
                                  std::to_string(q.origin_ms),
                                  std::to_string(q.days_since_ms)};
    for (const HistoryId& id : q.filesystems) {
        f.push_back(id.mount);
        f.push_back(id.device);
        f.push_back(id.uuid);
    }
    return f;
}

std::string pack_history_answer(const std::vector<FilesystemHistory>& hs, const std::vector<std::string>& notes) {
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
    if (f.empty() || f.size() % 2 != 1) return false;
    notes = unpack_fields(f[0]);
    for (std::size_t i = 1; i < f.size(); i += 2) {
        FilesystemHistory& x = out.emplace_back();
        std::vector<HistoryFit> fit;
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
    if (f.empty() || f.size() % 4 != 1) return false;
    notes = unpack_fields(f[0]);
    for (std::size_t i = 1; i < f.size(); i += 4) {
        HistorySeries& x = out.emplace_back();
        x.id = HistoryId{f[i], f[i + 1], f[i + 2], {}};
        if (!from_bytes(f[i + 3], x.samples)) return false;
    }
    return true;
}

namespace {

// How long a store leaves the journal's new lines to the next read (or
// to a later store): opening SQLite in a new process costs as much
// processor time as the whole rest of a batch run, and a read takes the
// lines the database lacks anyway.
constexpr long long kTakeEveryMs = 3600 * 1000;

long long modified_ms(const struct stat& st) {
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Whether the database has taken no lines for kTakeEveryMs (or is not
// there, or its time lies ahead of the clock).
bool taking_due(const std::string& journal, long long now_ms) {
    const std::string path = h::database_name(journal);
    struct stat db{}, wal{};
    if (stat(path.c_str(), &db) != 0) return true;
    long long last = modified_ms(db);
    if (stat((path + "-wal").c_str(), &wal) == 0) last = std::max(last, modified_ms(wal));
    return now_ms - last >= kTakeEveryMs || now_ms < last;
}

} // namespace

int history_store(const std::vector<std::string>& f, std::string& why, std::string& failed, std::function<void()>& later) {
    if (f.size() < 3 || (f.size() - 3) % 3 != 0) return EINVAL;
    const long long now = number(f[0]);
    const long long offset = f[1].empty() ? local_offset_ms(now) : number(f[1]);
    const int lock_wait_ms = static_cast<int>(number(f[2]));
    std::vector<std::pair<std::string, std::string>> pieces;
    std::string journal;
    for (std::size_t i = 3; i < f.size(); i += 3) {
        pieces.emplace_back(f[i], f[i + 1]);
        if (f[i + 2] == "1") journal = f[i];
    }
    const int stored = append_all(pieces, lock_wait_ms, why, failed);
    if (stored != 0 || journal.empty() || !taking_due(journal, now)) return stored;
    // The journal is the record: the program hears "stored" now, and the
    // database takes the lines just appended once the answer is out, as
    // it takes every line it lacks. Opening SQLite in a new process costs
    // more than the rest of a batch run (its library, the schema, the
    // write-ahead log's index); a database that does not get them now
    // (the helper ended, the database busy or damaged) takes them at its
    // next open.
    later = [journal, now, offset] {
        std::vector<std::string> notes;
        int e = 0;
        const std::shared_ptr<h::Database> db = open_database(journal, now, offset, true, notes, e);
        if (db == nullptr) return;
        h::check_when_due(*db, now);
        h::checkpoint_when_long(*db, now);
    };
    return 0;
}

int history_read(const std::vector<std::string>& f, std::string& data) {
    if (f.size() < 7 || (f.size() - 7) % 3 != 0) return EINVAL;
    const std::string& journal = f[0];
    const long long now = number(f[1]), offset = number(f[2]);
    const long long since = number(f[3]), until = number(f[4]), origin = number(f[5]), days_since = number(f[6]);
    std::vector<HistoryId> asked;
    for (std::size_t i = 7; i < f.size(); i += 3) asked.push_back(HistoryId{f[i], f[i + 1], f[i + 2], {}});
    std::vector<std::string> notes;
    int e = 0;
    const std::shared_ptr<h::Database> db = open_database(journal, now, offset, false, notes, e);
    std::vector<FilesystemHistory> out(asked.size());
    if (db == nullptr) {
        data = pack_history_answer(out, notes);
        return e;
    }
    // Every identity asked for in one read each: the fit, and the days.
    std::vector<h::Identity> ids;
    std::vector<std::size_t> of; // the filesystem asked that each identity belongs to
    for (std::size_t k = 0; k < asked.size(); ++k) {
        for (h::Identity& id : with_older(asked[k])) {
            ids.push_back(std::move(id));
            of.push_back(k);
        }
    }
    std::vector<h::Fit> fits;
    e = h::read_fit(*db, ids, since, until, origin, fits);
    for (std::size_t i = 0; e == 0 && i < fits.size(); ++i) merge(out[of[i]].fit, fits[i]);
    if (e == 0 && days_since >= 0) {
        std::vector<h::Series> days;
        e = h::read_daily(*db, ids, days_since, until, days);
        for (std::size_t i = 0; e == 0 && i < days.size(); ++i) {
            std::vector<HistorySample>& to = out[of[i]].days;
            for (const h::Sample& x : days[i].samples) to.push_back(sample_of(x));
        }
        // Merged, one a local day: the last.
        for (FilesystemHistory& x : out) {
            std::map<long long, HistorySample> by_day;
            for (const HistorySample& d : x.days) {
                HistorySample& kept_day = by_day[local_day_start(d.time_ms, offset)];
                if (kept_day.time_ms <= d.time_ms) kept_day = d;
            }
            x.days.clear();
            for (const auto& [day, d] : by_day) x.days.push_back(d);
        }
    }
    if (e != 0) {
        notes.push_back("the history " + db->path + ": " + said(e, *db) + "; no history read");
        out.assign(asked.size(), FilesystemHistory{});
    }
    data = pack_history_answer(out, notes);
    return e;
}

int history_samples(const std::vector<std::string>& f, std::string& data) {
    if (f.size() != 4) return EINVAL;
    const std::string& journal = f[0];
    const long long now = number(f[1]);
    const long long offset = f[2].empty() ? local_offset_ms(now) : number(f[2]);
    std::vector<std::string> notes;
    int e = 0;
    const std::shared_ptr<h::Database> db = open_database(journal, now, offset, false, notes, e);
    std::vector<HistorySeries> out;
    std::vector<h::Identity> ids;
    if (db != nullptr) e = h::filesystems_at(*db, f[3], ids);
    std::vector<h::Series> series;
    if (db != nullptr && e == 0) e = h::read_samples(*db, ids, LLONG_MIN, LLONG_MAX, series);
    for (auto it = series.rbegin(); e == 0 && it != series.rend(); ++it) {
        if (it->samples.empty()) continue;
        HistorySeries& x = out.emplace_back();
        x.id = HistoryId{it->id.mount, it->id.device, it->id.uuid, {}};
        for (const h::Sample& s : it->samples) x.samples.push_back(sample_of(s));
    }
    // The one seen longest ago first.
    std::stable_sort(out.begin(), out.end(), [](const HistorySeries& a, const HistorySeries& b) {
        return a.samples.front().time_ms < b.samples.front().time_ms;
    });
    if (db != nullptr && e != 0) notes.push_back("the history " + db->path + ": " + said(e, *db));
    data = pack_series(out, notes);
    return e;
}

} // namespace vm::host
