// Samples in and out: a store's rows with retention, and the reads of a
// window, each a range of the key of one filesystem.

#include <algorithm>
#include <limits>
#include <map>

#include "host/history/history_files.h"
#include "host/history/history_internal.h"

namespace vm::history {

namespace {

constexpr long long kFullRateMs = kFullRateDays * kDayMs;
constexpr long long kKeptMs = (kFullRateDays + kDailyDays) * kDayMs;
constexpr int kSweptPerStore = 4; // filesystems no store touches, thinned a few at a time

struct Known {
    long long id = 0;
    long long thinned_ms = 0;
    long long oldest_new = 0; // the oldest sample this store brought
    std::vector<std::pair<long long, std::uint64_t>> added; // time, used
};

// Samples older than a year and a month go; between that and a month,
// only the last sample of each local day stays. Before thinned_ms the
// filesystem has been thinned already, so each store does only the
// days that have aged out since; a filesystem with nothing left goes.
int thin(Database& db, long long fs, long long from_ms, long long now_ms) {
    const long long cutoff = day_start(now_ms - kFullRateMs, db.utc_offset_ms);
    const long long drop_before = now_ms - kKeptMs;
    if (from_ms >= cutoff) return SQLITE_OK;
    Statement drop(db, "DELETE FROM sample WHERE fs=?1 AND time_ms<?2");
    if (!drop.ok()) return drop.prepared();
    int rc = drop.bind(1, fs).bind(2, drop_before).step();
    if (rc != SQLITE_DONE) return rc;
    if (sqlite3_changes(db.handle) > 0) {
        if ((rc = drop_days(db, fs, utc_day(drop_before))) != SQLITE_OK) return rc;
        if ((rc = recompute_days(db, fs, utc_day(drop_before), utc_day(drop_before))) != SQLITE_OK) return rc;
    }
    Statement daily(db,
                    "DELETE FROM sample WHERE fs=?1 AND time_ms>=?2 AND time_ms<?3 AND time_ms NOT IN "
                    "(SELECT max(time_ms) FROM sample WHERE fs=?1 AND time_ms>=?2 AND time_ms<?3 "
                    "GROUP BY (time_ms+?4)/86400000)");
    if (!daily.ok()) return daily.prepared();
    rc = daily.bind(1, fs).bind(2, std::max(from_ms, drop_before)).bind(3, cutoff).bind(4, db.utc_offset_ms).step();
    if (rc != SQLITE_DONE) return rc;
    if (sqlite3_changes(db.handle) > 0 &&
        (rc = recompute_days(db, fs, utc_day(std::max(from_ms, drop_before)), utc_day(cutoff - 1))) != SQLITE_OK) {
        return rc;
    }
    Statement any(db, "SELECT 1 FROM sample WHERE fs=?1 LIMIT 1");
    if (!any.ok()) return any.prepared();
    rc = any.bind(1, fs).step();
    if (rc == SQLITE_DONE) {
        if ((rc = drop_days(db, fs, std::numeric_limits<long long>::max())) != SQLITE_OK) return rc;
        Statement gone(db, "DELETE FROM filesystem WHERE id=?1");
        if (!gone.ok()) return gone.prepared();
        rc = gone.bind(1, fs).step();
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    if (rc != SQLITE_ROW) return rc;
    Statement mark(db, "UPDATE filesystem SET thinned_ms=?2 WHERE id=?1");
    if (!mark.ok()) return mark.prepared();
    rc = mark.bind(1, fs).bind(2, cutoff).step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

std::string key_of(const Identity& id) {
    // Lengths first, so that no two identities make one key.
    std::string k = std::to_string(id.mount.size()) + ":" + std::to_string(id.device.size()) + ":";
    k += id.mount;
    k += id.device;
    k += id.uuid;
    return k;
}

// The identity's id, or 0 where the database has never seen it.
int find(Statement& q, const Identity& id, long long& out) {
    q.reset();
    q.bind_bytes(1, id.mount).bind_bytes(2, id.device).bind_bytes(3, id.uuid);
    const int rc = q.step();
    out = rc == SQLITE_ROW ? q.integer(0) : 0;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Reads each identity's samples in the window, oldest first.
int read_window(Database& db, const std::vector<Identity>& ids, long long since_ms, long long until_ms,
                std::vector<Series>& out, ReadCost* cost) {
    out.clear();
    // One read transaction: every series as of the same moment.
    int rc = exec(db.handle, "BEGIN");
    if (rc != SQLITE_OK) return rc;
    Statement q(db, "SELECT id FROM filesystem WHERE mount=?1 AND device=?2 AND uuid=?3");
    Statement s(db,
                "SELECT time_ms,size,free,avail FROM sample WHERE fs=?1 AND time_ms BETWEEN ?2 AND ?3 ORDER BY time_ms");
    rc = !q.ok() ? q.prepared() : !s.ok() ? s.prepared() : SQLITE_OK;
    for (const Identity& id : ids) {
        if (rc != SQLITE_OK) break;
        Series& series = out.emplace_back();
        series.id = id;
        long long fs = 0;
        rc = find(q, id, fs);
        if (rc != SQLITE_OK || fs == 0) continue;
        s.reset();
        s.bind(1, fs).bind(2, since_ms).bind(3, until_ms);
        while ((rc = s.step()) == SQLITE_ROW) {
            series.samples.push_back(Sample{s.integer(0), s.count(1), s.count(2), s.count(3)});
        }
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
        if (cost != nullptr) cost->rows += static_cast<long long>(series.samples.size());
    }
    if (cost != nullptr && q.ok() && s.ok()) cost->steps += q.steps() + s.steps();
    exec(db.handle, rc == SQLITE_OK ? "COMMIT" : "ROLLBACK");
    return rc;
}

} // namespace

int load_state(Database& db, const char* key, long long& value, bool& found) {
    found = false;
    Statement q(db, "SELECT value FROM state WHERE key=?1");
    if (!q.ok()) return fail(db, q.prepared());
    sqlite3_bind_text(q.get(), 1, key, -1, SQLITE_STATIC);
    const int rc = q.step();
    if (rc == SQLITE_ROW) {
        value = q.integer(0);
        found = true;
        return 0;
    }
    return fail(db, rc);
}

int save_state(Database& db, const char* key, long long value) {
    Statement q(db, "INSERT OR REPLACE INTO state(key,value) VALUES(?1,?2)");
    if (!q.ok()) return fail(db, q.prepared());
    sqlite3_bind_text(q.get(), 1, key, -1, SQLITE_STATIC);
    q.bind(2, value);
    return fail(db, q.step());
}

int insert_rows(Database& db, const std::vector<Row>& rows, long long now_ms) {
    if (rows.empty()) return SQLITE_OK;
    const long long drop_before = now_ms - kKeptMs;
    Statement find_fs(db, "SELECT id,thinned_ms FROM filesystem WHERE mount=?1 AND device=?2 AND uuid=?3");
    Statement add_fs(db, "INSERT INTO filesystem(mount,device,uuid) VALUES(?1,?2,?3)");
    // A second store in the same second replaces the first: the journal
    // cannot tell them apart either.
    Statement add(db, "INSERT OR REPLACE INTO sample(fs,time_ms,size,free,avail) VALUES(?1,?2,?3,?4,?5)");
    for (const Statement* s : {&find_fs, &add_fs, &add}) {
        if (!s->ok()) return s->prepared();
    }
    std::map<std::string, Known> known;
    int rc = SQLITE_OK;
    for (const Row& r : rows) {
        const long long t = to_second(r.sample.time_ms);
        if (t < drop_before) continue; // past keeping already
        auto [it, fresh] = known.try_emplace(key_of(r.id));
        Known& k = it->second;
        if (fresh) {
            find_fs.reset();
            find_fs.bind_bytes(1, r.id.mount).bind_bytes(2, r.id.device).bind_bytes(3, r.id.uuid);
            rc = find_fs.step();
            if (rc == SQLITE_ROW) {
                k.id = find_fs.integer(0);
                k.thinned_ms = find_fs.integer(1);
            } else if (rc == SQLITE_DONE) {
                add_fs.reset();
                add_fs.bind_bytes(1, r.id.mount).bind_bytes(2, r.id.device).bind_bytes(3, r.id.uuid);
                if ((rc = add_fs.step()) != SQLITE_DONE) return rc;
                k.id = sqlite3_last_insert_rowid(db.handle);
            } else {
                return rc;
            }
            k.oldest_new = t;
        }
        k.oldest_new = std::min(k.oldest_new, t);
        // The figures as df gives them can only be so: never more free
        // than the size, nor more available than free.
        const std::uint64_t size = r.sample.size;
        const std::uint64_t free = std::min(r.sample.free, size);
        const std::uint64_t avail = std::min(r.sample.avail, free);
        add.reset();
        add.bind(1, k.id).bind(2, t).bind(3, size).bind(4, free).bind(5, avail);
        if ((rc = add.step()) != SQLITE_DONE) return rc;
        k.added.emplace_back(t, size - free);
    }
    for (auto& [key, k] : known) {
        if ((rc = add_to_days(db, k.id, k.added)) != SQLITE_OK) return rc;
        // A sample older than the thinned part sends thinning back to its day.
        const long long from = std::min(k.thinned_ms, day_start(k.oldest_new, db.utc_offset_ms));
        if ((rc = thin(db, k.id, from, now_ms)) != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

int sweep_others(Database& db, long long now_ms) {
    const long long cutoff = day_start(now_ms - kFullRateMs, db.utc_offset_ms);
    Statement q(db, "SELECT id,thinned_ms FROM filesystem WHERE thinned_ms<?1 ORDER BY thinned_ms LIMIT ?2");
    if (!q.ok()) return q.prepared();
    q.bind(1, cutoff).bind(2, static_cast<long long>(kSweptPerStore));
    std::vector<std::pair<long long, long long>> due;
    int rc = SQLITE_OK;
    while ((rc = q.step()) == SQLITE_ROW) due.emplace_back(q.integer(0), q.integer(1));
    if (rc != SQLITE_DONE) return rc;
    for (const auto& [fs, from] : due) {
        if ((rc = thin(db, fs, from, now_ms)) != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

namespace {

int rollback(Database& db, int e) {
    exec(db.handle, "ROLLBACK");
    return e;
}

} // namespace

int begin_store(Database& db, long long now_ms, const std::function<int()>& append_journal, std::size_t journal_bytes,
                PendingStore& pending) {
    pending = PendingStore{};
    // The write lock first: stores of several runs, and their journal
    // lines, then follow one another.
    int rc = exec(db.handle, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return fail(db, rc);
    pending.begun = true;
    long long lines = 0;
    JournalMark mark;
    if (const int e = take_locked(db, now_ms, lines, &mark); e != 0) return rollback(db, e);
    if (!append_journal) return 0;
    JournalFile before, after;
    if (const int e = stat_journal(db.journal, before); e != 0) return rollback(db, e);
    pending.appended = true;
    if (const int e = append_journal(); e != 0) {
        pending.appended = false; // all or nothing: the journal has none of them
        return rollback(db, e);
    }
    // The lines just appended count as taken when nothing else wrote to
    // the journal meanwhile; else the next open reads them again.
    if (stat_journal(db.journal, after) != 0 || !after.exists) return 0;
    const bool all_taken =
        !before.exists || (mark.valid && mark.dev == before.dev && mark.ino == before.ino && mark.taken == before.size);
    const bool same_file = !before.exists || (before.dev == after.dev && before.ino == after.ino);
    if (!all_taken || !same_file || after.size != before.size + static_cast<long long>(journal_bytes)) return 0;
    std::string head = before.exists ? mark.head : std::string();
    if (head.size() < kHeadBytes && !read_head(db.journal, kHeadBytes, head)) return 0;
    pending.mark_moves = true;
    pending.dev = after.dev;
    pending.ino = after.ino;
    pending.taken = after.size;
    pending.head = std::move(head);
    return 0;
}

int finish_store(Database& db, const std::vector<Row>& rows, long long now_ms, PendingStore& pending) {
    if (!pending.begun) return 0;
    pending.begun = false;
    if (const int r = insert_rows(db, rows, now_ms); r != SQLITE_OK) return rollback(db, fail(db, r));
    if (const int r = sweep_others(db, now_ms); r != SQLITE_OK) return rollback(db, fail(db, r));
    if (pending.mark_moves) {
        const JournalMark moved{true, pending.dev, pending.ino, pending.taken, pending.head};
        if (const int e = save_mark(db, moved); e != 0) return rollback(db, e);
    }
    const int e = fail(db, exec(db.handle, "COMMIT"));
    return e != 0 ? rollback(db, e) : 0;
}



int check_when_due(Database& db, long long now_ms) { return check_if_due(db, now_ms); }

int checkpoint_when_long(Database& db, long long now_ms) {
    FileFacts wal;
    if (file_facts(db.path + "-wal", wal) != 0 || !wal.exists || wal.size < kLongWalBytes) return SQLITE_OK;
    return checkpoint(db, now_ms);
}

int checkpoint(Database& db, long long now_ms) {
    int rc = exec(db.handle, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (rc != SQLITE_OK) return rc;
    // The log begun again by a small commit here: a log's restart waits
    // for the disk (synchronous=NORMAL), and that is not for a store to do.
    if ((rc = exec(db.handle, "BEGIN IMMEDIATE")) != SQLITE_OK) return rc;
    const int e = save_state(db, "checkpoint_ms", now_ms);
    rc = exec(db.handle, e == 0 ? "COMMIT" : "ROLLBACK");
    return e != 0 ? SQLITE_IOERR : rc;
}

int store(Database& db, const std::vector<Row>& rows, long long now_ms, const std::function<int()>& append_journal,
          std::size_t journal_bytes) {
    PendingStore pending;
    int e = begin_store(db, now_ms, append_journal, journal_bytes, pending);
    // Damaged: made again from the journal, which holds the lines when
    // they were appended, else the store once more.
    if (e == EILSEQ && !pending.appended) {
        if ((e = rebuild_damaged(db)) != 0) return e;
        e = begin_store(db, now_ms, append_journal, journal_bytes, pending);
    }
    if (e != 0) return e;
    e = finish_store(db, rows, now_ms, pending);
    return e == EILSEQ ? rebuild_damaged(db) : e;
}

int read_samples(Database& db, const std::vector<Identity>& ids, long long since_ms, long long until_ms,
                 std::vector<Series>& out, ReadCost* cost) {
    int e = fail(db, read_window(db, ids, since_ms, until_ms, out, cost));
    if (e != EILSEQ) return e;
    if ((e = rebuild_damaged(db)) != 0) return e;
    return fail(db, read_window(db, ids, since_ms, until_ms, out, cost));
}

namespace {

// Before thinned_ms a filesystem has a sample a day: those are read as
// they are. After it, each local day's last sample is one step back from
// the day's end, not a scan of the day.
int daily_once(Database& db, const std::vector<Identity>& ids, long long since_ms, long long until_ms,
               std::vector<Series>& out, ReadCost* cost) {
    out.clear();
    int rc = exec(db.handle, "BEGIN");
    if (rc != SQLITE_OK) return rc;
    Statement find(db, "SELECT id,thinned_ms FROM filesystem WHERE mount=?1 AND device=?2 AND uuid=?3");
    Statement scan(db,
                   "SELECT time_ms,size,free,avail FROM sample WHERE fs=?1 AND time_ms BETWEEN ?2 AND ?3 ORDER BY time_ms");
    Statement last(db, "SELECT time_ms,size,free,avail FROM sample WHERE fs=?1 AND time_ms BETWEEN ?2 AND ?3 "
                              "ORDER BY time_ms DESC LIMIT 1");
    for (const Statement* s : {&find, &scan, &last}) {
        if (!s->ok()) rc = s->prepared();
    }
    const auto take = [&](Statement& q, std::vector<Sample>& to) {
        int r = SQLITE_OK;
        while ((r = q.step()) == SQLITE_ROW) to.push_back(Sample{q.integer(0), q.count(1), q.count(2), q.count(3)});
        return r == SQLITE_DONE ? SQLITE_OK : r;
    };
    for (const Identity& id : ids) {
        if (rc != SQLITE_OK) break;
        Series& series = out.emplace_back();
        series.id = id;
        find.reset();
        find.bind_bytes(1, id.mount).bind_bytes(2, id.device).bind_bytes(3, id.uuid);
        rc = find.step();
        if (rc != SQLITE_ROW) {
            rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
            continue;
        }
        const long long fs = find.integer(0), thinned = find.integer(1);
        std::vector<Sample> found;
        scan.reset();
        scan.bind(1, fs).bind(2, since_ms).bind(3, std::min(until_ms, thinned - 1));
        if ((rc = take(scan, found)) != SQLITE_OK) break;
        for (long long day = day_start(std::max(since_ms, thinned), db.utc_offset_ms); rc == SQLITE_OK && day <= until_ms;
             day += kDayMs) {
            last.reset();
            last.bind(1, fs).bind(2, std::max(day, since_ms)).bind(3, std::min(day + kDayMs - 1, until_ms));
            rc = take(last, found);
        }
        // One a local day: the last.
        for (const Sample& x : found) {
            std::vector<Sample>& days = series.samples;
            if (!days.empty() && day_start(days.back().time_ms, db.utc_offset_ms) == day_start(x.time_ms, db.utc_offset_ms)) {
                days.back() = x;
            } else {
                days.push_back(x);
            }
        }
        if (cost != nullptr) cost->rows += static_cast<long long>(found.size());
    }
    for (const Statement* s : {&find, &scan, &last}) {
        if (cost != nullptr && s->ok()) cost->steps += s->steps();
    }
    exec(db.handle, rc == SQLITE_OK ? "COMMIT" : "ROLLBACK");
    return rc;
}

} // namespace

int read_daily(Database& db, const std::vector<Identity>& ids, long long since_ms, long long until_ms,
               std::vector<Series>& out, ReadCost* cost) {
    int e = fail(db, daily_once(db, ids, since_ms, until_ms, out, cost));
    if (e != EILSEQ) return e;
    if ((e = rebuild_damaged(db)) != 0) return e;
    return fail(db, daily_once(db, ids, since_ms, until_ms, out, cost));
}

int filesystems_at(Database& db, const std::string& mount, std::vector<Identity>& out) {
    out.clear();
    // Which was seen last is asked here, not kept by every store.
    Statement q(db, "SELECT device,uuid FROM filesystem WHERE mount=?1 "
                    "ORDER BY (SELECT max(time_ms) FROM sample WHERE fs=filesystem.id) DESC");
    if (!q.ok()) return fail(db, q.prepared());
    q.bind_bytes(1, mount);
    int rc = SQLITE_OK;
    while ((rc = q.step()) == SQLITE_ROW) out.push_back(Identity{mount, q.bytes(0), q.bytes(1)});
    return fail(db, rc);
}

} // namespace vm::history
