/*
 * Answers requests about the history a journal has beside it. Each request opens the database
 * through open_beside, reads or maintains it, and lets it go when the shared pointer dies. Reads
 * ask for a filesystem under its UUID and also without one, then fold the answers back into one
 * history. A failure comes back as an errno value, and except for ENOENT from a history not yet
 * begun, the reads also add a note for the user.
 */
#include "host/history/requests.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

#include "host/history/history_files.h"
#include "report/history.h"

namespace vm::history {

namespace {

// The system's words for e, with the database's own message in brackets unless it is empty or says
// the same.
std::string said(int e, const Database& db) {
    std::string text = std::strerror(e);
    if (!db.error.empty() && db.error != text) text += " (" + db.error + ")";
    return text;
}

// A filesystem's history, and that of the same mount point and device
// from lines written before its UUID was known: an unknown UUID is no
// other disk.
std::vector<Identity> with_older(const HistoryId& id) {
    std::vector<Identity> ids = {Identity{id.mount, id.device, id.uuid}};
    // Only with a UUID: without one this would be the same identity again, and its samples would
    // count twice.
    if (!id.uuid.empty()) ids.push_back(Identity{id.mount, id.device, {}});
    return ids;
}

// Adds b's sums to a's without going back to the samples. Both must count time from the same
// origin, as one read_fit call gives them; their y may be measured from different refs.
void merge(HistoryFit& a, const Fit& b) {
    if (b.samples == 0) return;
    if (a.samples == 0) {
        a = HistoryFit{b.samples, b.first_ms, b.last_ms, b.ref, b.st, b.sy, b.stt, b.sty};
        return;
    }
    // With a.ref 200 and b.ref 500 the shift is 300: a y of 10 in b means 510, which is 310 from
    // a.ref. So sy grows by 300 for each sample of b, and sty by 300 times b's sum of t.
    const double shift = b.ref - a.ref; // b's y as a's
    a.sy += b.sy + static_cast<double>(b.samples) * shift;
    a.sty += b.sty + shift * b.st;
    a.st += b.st;
    a.stt += b.stt;
    a.samples += b.samples;
    a.first_ms = std::min(a.first_ms, b.first_ms);
    a.last_ms = std::max(a.last_ms, b.last_ms);
}

HistorySample sample_of(const Sample& s) { return HistorySample{s.time_ms, s.size, s.free, s.avail}; }

} // namespace

std::shared_ptr<Database> open_beside(const std::string& journal, long long now, long long offset, bool make,
                                      std::vector<std::string>& notes, int& e) {
    const std::string path = database_name(journal);
    if (!make && !file_exists(path) && !file_exists(journal) && !file_exists(journal + ".1")) {
        e = ENOENT; // no history yet, and no file made for nothing
        return nullptr;
    }
    auto db = std::make_shared<Database>();
    OpenReport report;
    e = open_history(path, journal, now, offset, *db, &report);
    // Another user's history that we may read, not write (root's, read
    // by a monitoring user): read as it is, even when a line or two behind.
    if (!make && (e == EROFS || e == EACCES)) e = open_history(path, journal, now, offset, *db, &report, false);
    // Stores checkpoint when the log is long (take_after_store).
    db->checkpoint_on_close = false;
    // Told before e is looked at, so the user hears of the copy set aside even when the open then
    // fails.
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

int read_histories(const HistoryRequest& q, long long now, std::vector<FilesystemHistory>& out,
                   std::vector<std::string>& notes) {
    const long long offset = q.utc_offset_ms;
    // Sized before anything can fail: a caller may index out by filesystem even after an early
    // return.
    out.assign(q.filesystems.size(), FilesystemHistory{});
    int e = 0;
    const std::shared_ptr<Database> db = open_beside(q.journal, now, offset, false, notes, e);
    if (db == nullptr) return e;
    // Every identity asked for in one read each: the fit, and the days.
    std::vector<Identity> ids;
    // With a UUID known for the first filesystem and none for the second, ids holds three entries
    // and this holds 0, 0, 1.
    std::vector<std::size_t> of; // the filesystem asked that each identity belongs to
    for (std::size_t k = 0; k < q.filesystems.size(); ++k) {
        for (Identity& id : with_older(q.filesystems[k])) {
            ids.push_back(std::move(id));
            of.push_back(k);
        }
    }
    std::vector<Fit> fits;
    e = read_fit(*db, ids, q.since_ms, q.until_ms, q.origin_ms, fits);
    for (std::size_t i = 0; e == 0 && i < fits.size(); ++i) merge(out[of[i]].fit, fits[i]);
    // A negative days_since_ms asks for the fit alone.
    if (e == 0 && q.days_since_ms >= 0) {
        std::vector<Series> days;
        e = read_daily(*db, ids, q.days_since_ms, q.until_ms, days);
        for (std::size_t i = 0; e == 0 && i < days.size(); ++i) {
            std::vector<HistorySample>& to = out[of[i]].days;
            for (const Sample& x : days[i].samples) to.push_back(sample_of(x));
        }
        // Merged, one a local day: the last.
        for (FilesystemHistory& x : out) {
            std::map<long long, HistorySample> by_day;
            for (const HistorySample& d : x.days) {
                // The two identities may both have a sample on one day: of 09:00 and 18:00 the
                // latter stays. The map's order also leaves the days oldest first.
                HistorySample& kept_day = by_day[local_day_start(d.time_ms, offset)];
                if (kept_day.time_ms <= d.time_ms) kept_day = d;
            }
            x.days.clear();
            for (const auto& [day, d] : by_day) x.days.push_back(d);
        }
    }
    if (e != 0) {
        notes.push_back("the history " + db->path + ": " + said(e, *db) + "; no history read");
        // All or nothing: a fit already merged goes too when the days fail.
        out.assign(q.filesystems.size(), FilesystemHistory{});
    }
    return e;
}

int read_series_at(const std::string& journal, long long now, long long offset, const std::string& mount,
                   std::vector<HistorySeries>& out, std::vector<std::string>& notes) {
    out.clear();
    int e = 0;
    const std::shared_ptr<Database> db = open_beside(journal, now, offset, false, notes, e);
    std::vector<Identity> ids;
    if (db != nullptr) e = filesystems_at(*db, mount, ids);
    std::vector<Series> series;
    if (db != nullptr && e == 0) e = read_samples(*db, ids, LLONG_MIN, LLONG_MAX, series);
    for (auto it = series.rbegin(); e == 0 && it != series.rend(); ++it) {
        // The sort below looks at the first sample, so an empty series must not get in.
        if (it->samples.empty()) continue;
        HistorySeries& x = out.emplace_back();
        x.id = HistoryId{it->id.mount, it->id.device, it->id.uuid, {}};
        for (const Sample& s : it->samples) x.samples.push_back(sample_of(s));
    }
    // The one seen longest ago first.
    std::stable_sort(out.begin(), out.end(), [](const HistorySeries& a, const HistorySeries& b) {
        // Ordered by each one's oldest sample. The stable sort leaves equal ones as the reversed
        // walk above put them, the least recently seen first.
        return a.samples.front().time_ms < b.samples.front().time_ms;
    });
    // Without a database, open_beside has already written whatever note there is.
    if (db != nullptr && e != 0) notes.push_back("the history " + db->path + ": " + said(e, *db));
    return e;
}

bool taking_due(const std::string& journal, long long now_ms) {
    const std::string path = database_name(journal);
    FileFacts db, wal;
    if (file_facts(path, db) != 0 || !db.exists) return true;
    long long last = db.modified_ms;
    // In write-ahead mode a commit goes to the log first, so the main file's time alone can lag
    // behind the last take.
    if (file_facts(path + "-wal", wal) == 0 && wal.exists) last = std::max(last, wal.modified_ms);
    // Last written at 10:00, it is not due at 10:59 but is at 11:00.
    return now_ms - last >= kTakeEveryMs || now_ms < last;
}

void take_after_store(const std::string& journal, long long now, long long offset) {
    std::vector<std::string> notes;
    int e = 0;
    // The opening itself takes the journal's lines. Notes and errors end here, as the store has
    // already been answered.
    const std::shared_ptr<Database> db = open_beside(journal, now, offset, true, notes, e);
    if (db == nullptr) return;
    check_when_due(*db, now);
    checkpoint_when_long(*db, now);
}

} // namespace vm::history
