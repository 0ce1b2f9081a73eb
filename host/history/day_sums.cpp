// The sums of each filesystem's UTC day that the fit of a line needs, kept
// with its samples: a store's samples, newer than the day's last as a
// rule, are added to them; a sample out of order, one that replaces
// another, or a day thinned makes the day again from its samples. A fit
// reads a day's sums, or its samples where the window cuts the day.
#include <algorithm>

#include "host/history/history_internal.h"

namespace vm::history {

namespace {

// One day's sums: u is the time in days from the day's start, v the used
// bytes less ref (the day's first sample's).
struct DaySums {
    // An n of 0 marks an empty day, whose other fields mean nothing yet. Keep the members in this
    // order: load and fit_once fill them by position.
    long long n = 0, first_ms = 0, last_ms = 0;
    double ref = 0, su = 0, suu = 0, sv = 0, suv = 0;

    void add(long long day, long long t, std::uint64_t used) {
        const auto y = static_cast<double>(used);
        if (n == 0) {
            // The first sample added sets ref, so its own v is 0. Used bytes of 100 at 06:00 and
            // 110 at 12:00 give su 0.75, suu 0.3125, sv 10 and suv 5.
            ref = y;
            first_ms = last_ms = t;
        }
        const double u = static_cast<double>(t - day * kDayMs) / static_cast<double>(kDayMs);
        const double v = y - ref;
        ++n;
        su += u;
        suu += u * u;
        sv += v;
        suv += u * v;
        first_ms = std::min(first_ms, t);
        last_ms = std::max(last_ms, t);
    }
};

// A day without a row is no error: found is false, s stays as it was and the result is SQLITE_OK.
int load(Database& db, long long fs, long long day, DaySums& s, bool& found) {
    Statement q(db, "SELECT n,first_ms,last_ms,ref,su,suu,sv,suv FROM day_sums WHERE fs=?1 AND day=?2");
    if (!q.ok()) return q.prepared();
    q.bind(1, fs).bind(2, day);
    const int rc = q.step();
    found = rc == SQLITE_ROW;
    if (found) {
        sqlite3_stmt* st = q.get();
        s = DaySums{q.integer(0),
                    q.integer(1),
                    q.integer(2),
                    sqlite3_column_double(st, 3),
                    sqlite3_column_double(st, 4),
                    sqlite3_column_double(st, 5),
                    sqlite3_column_double(st, 6),
                    sqlite3_column_double(st, 7)};
    }
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int save(Statement& put, long long fs, long long day, const DaySums& s) {
    put.reset();
    put.bind(1, fs).bind(2, day).bind(3, s.n).bind(4, s.first_ms).bind(5, s.last_ms);
    const double reals[] = {s.ref, s.su, s.suu, s.sv, s.suv};
    // Statement::bind takes integers alone, so the reals go through SQLite's own call, as
    // parameters 6 to 10 in the order of kPut's columns.
    for (int i = 0; i < 5; ++i) sqlite3_bind_double(put.get(), 6 + i, reals[i]);
    const int rc = put.step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

constexpr const char* kPut = "INSERT OR REPLACE INTO day_sums(fs,day,n,first_ms,last_ms,ref,su,suu,sv,suv) "
                             "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)";

// free must be the column right after size in the SELECT.
std::uint64_t used_of(const Statement& s, int size_col) { return s.count(size_col) - s.count(size_col + 1); }

// The line's sums grow by a day's sums, or by one sample.
void add_day(Fit& f, long long day, const DaySums& d, long long origin_ms) {
    if (d.n == 0) return;
    // The first day added gives the line its ref. The times are set here too, or the 0 of an empty
    // Fit would win the min for first_ms.
    if (f.samples == 0) {
        f.ref = d.ref;
        f.first_ms = d.first_ms;
        f.last_ms = d.last_ms;
    }
    const auto n = static_cast<double>(d.n);
    const double at = static_cast<double>(day * kDayMs - origin_ms) / static_cast<double>(kDayMs);
    const double shift = d.ref - f.ref; // the day's v as the line's
    // On the line's axes t is at + u and y is v + shift; the sums below are those products
    // multiplied out. Used bytes of 100 and 110 at u 0.25 and 0.5, with at 2 and f.ref 90, give st
    // 4.75, stt 11.3125, sy 30 and sty 72.5, the same as summing the two samples directly.
    const double st = n * at + d.su;
    f.samples += d.n;
    f.st += st;
    f.stt += n * at * at + 2 * at * d.su + d.suu;
    f.sy += d.sv + n * shift;
    f.sty += at * d.sv + d.suv + shift * st;
    f.first_ms = std::min(f.first_ms, d.first_ms);
    f.last_ms = std::max(f.last_ms, d.last_ms);
}

void add_sample(Fit& f, long long t, std::uint64_t used, long long origin_ms) {
    // A day of one sample has sv and suv 0, so its used bytes reach the line through add_day's
    // shift.
    DaySums one;
    one.add(utc_day(t), t, used);
    add_day(f, utc_day(t), one, origin_ms);
}

} // namespace

int recompute_days(Database& db, long long fs, long long first_day, long long last_day) {
    if (last_day < first_day) return SQLITE_OK;
    Statement clear(db, "DELETE FROM day_sums WHERE fs=?1 AND day BETWEEN ?2 AND ?3");
    Statement rows(db,
                   "SELECT time_ms,size,free FROM sample WHERE fs=?1 AND time_ms>=?2 AND time_ms<?3 ORDER BY time_ms");
    Statement put(db, kPut);
    for (const Statement* s : {&clear, &rows, &put}) {
        if (!s->ok()) return s->prepared();
    }
    // The old rows go first: a day with no samples left gets no new row below, and would otherwise
    // keep sums of samples that are gone.
    int rc = clear.bind(1, fs).bind(2, first_day).bind(3, last_day).step();
    if (rc != SQLITE_DONE) return rc;
    rows.bind(1, fs).bind(2, first_day * kDayMs).bind(3, (last_day + 1) * kDayMs);
    DaySums sums;
    long long day = 0;
    while ((rc = rows.step()) == SQLITE_ROW) {
        const long long t = rows.integer(0);
        // Rows come in time order, so a new day number ends the day before. The test of n passes
        // over the first row, when day is still its initial 0.
        if (sums.n > 0 && utc_day(t) != day) {
            if ((rc = save(put, fs, day, sums)) != SQLITE_OK) return rc;
            sums = DaySums{};
        }
        day = utc_day(t);
        sums.add(day, t, used_of(rows, 1));
    }
    if (rc != SQLITE_DONE) return rc;
    // The last day has no later row to end it, so it is saved here.
    return sums.n > 0 ? save(put, fs, day, sums) : SQLITE_OK;
}

namespace {

// One sample added to its day's sums as DaySums::add does (the same
// arithmetic, in SQLite's doubles), when it is newer than the day's last:
// SQLITE_OK; SQLITE_DONE when the day has a sample as new or newer.
int add_one(Database& db, long long fs, long long day, long long t, std::uint64_t used) {
    // Names on the right of SET are the row's old values, so the order of the assignments does not
    // matter. A new row's sample is its own ref, hence the zeros for sv and suv.
    Statement q(db, "INSERT INTO day_sums(fs,day,n,first_ms,last_ms,ref,su,suu,sv,suv) VALUES(?1,?2,1,?3,?3,?4,?5,?5*?5,0,0) "
                    "ON CONFLICT(fs,day) DO UPDATE SET n=n+1,last_ms=?3,su=su+?5,suu=suu+?5*?5,sv=sv+(?4-ref),"
                    "suv=suv+?5*(?4-ref) WHERE ?3>last_ms");
    if (!q.ok()) return q.prepared();
    q.bind(1, fs).bind(2, day).bind(3, t);
    sqlite3_bind_double(q.get(), 4, static_cast<double>(used));
    sqlite3_bind_double(q.get(), 5, static_cast<double>(t - day * kDayMs) / static_cast<double>(kDayMs));
    const int rc = q.step();
    if (rc != SQLITE_DONE) return rc;
    // A conflict whose WHERE is false also steps to SQLITE_DONE but changes no row; the count of
    // changes tells the two apart.
    return sqlite3_changes(db.handle) > 0 ? SQLITE_OK : SQLITE_DONE;
}

} // namespace

// The samples must be in the sample table already, since a day made again is read from there and
// not from added. The sort reorders the caller's vector, and puts each day's samples together with
// equal times side by side.
int add_to_days(Database& db, long long fs, std::vector<std::pair<long long, std::uint64_t>>& added) {
    std::sort(added.begin(), added.end());
    Statement put(db, kPut);
    if (!put.ok()) return put.prepared();
    for (std::size_t i = 0; i < added.size();) {
        const long long day = utc_day(added[i].first);
        std::size_t j = i;
        bool distinct = true;
        while (j < added.size() && utc_day(added[j].first) == day) {
            // Adding two entries of one time would count both; recompute_days counts what the
            // table holds.
            if (j > i && added[j].first == added[j - 1].first) distinct = false;
            ++j;
        }
        int rc = SQLITE_OK;
        if (j == i + 1) {
            // A store's one sample of the day, as a rule newer than the
            // day's last: added in one statement; else the day made again.
            rc = add_one(db, fs, day, added[i].first, added[i].second);
            if (rc == SQLITE_DONE) rc = recompute_days(db, fs, day, day);
            if (rc != SQLITE_OK) return rc;
            i = j;
            continue;
        }
        DaySums sums;
        bool found = false;
        rc = load(db, fs, day, sums, found);
        if (rc != SQLITE_OK) return rc;
        // The run is sorted, so its first sample speaks for all of it. A time equal to last_ms is
        // not newer: with last_ms 1000, new samples at 1000 and 2000 make the day again.
        if (distinct && (!found || added[i].first > sums.last_ms)) {
            // Newer than all the day had: added to its sums.
            for (std::size_t k = i; k < j; ++k) sums.add(day, added[k].first, added[k].second);
            rc = save(put, fs, day, sums);
        } else {
            rc = recompute_days(db, fs, day, day);
        }
        if (rc != SQLITE_OK) return rc;
        i = j;
    }
    return SQLITE_OK;
}

int drop_days(Database& db, long long fs, long long before_day) {
    Statement q(db, "DELETE FROM day_sums WHERE fs=?1 AND day<?2");
    if (!q.ok()) return q.prepared();
    const int rc = q.bind(1, fs).bind(2, before_day).step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

namespace {

int fit_once(Database& db, const std::vector<Identity>& ids, long long since_ms, long long until_ms, long long origin_ms,
             std::vector<Fit>& out, ReadCost* cost) {
    // out[i] answers ids[i]: a filesystem not found keeps its place, with samples 0.
    out.assign(ids.size(), Fit{});
    // One transaction holds the reads to one state of the database, so a store in between cannot
    // make the day sums and the samples disagree.
    int rc = exec(db.handle, "BEGIN");
    if (rc != SQLITE_OK) return fail(db, rc);
    Statement find(db, "SELECT id FROM filesystem WHERE mount=?1 AND device=?2 AND uuid=?3");
    Statement days(db,
                   "SELECT day,n,first_ms,last_ms,ref,su,suu,sv,suv FROM day_sums WHERE fs=?1 AND day BETWEEN ?2 AND ?3 "
                   "ORDER BY day");
    Statement rows(db,
                   "SELECT time_ms,size,free FROM sample WHERE fs=?1 AND time_ms BETWEEN ?2 AND ?3 ORDER BY time_ms");
    for (const Statement* s : {&find, &days, &rows}) {
        if (!s->ok()) rc = s->prepared();
    }
    for (std::size_t i = 0; rc == SQLITE_OK && i < ids.size(); ++i) {
        find.reset();
        find.bind_bytes(1, ids[i].mount).bind_bytes(2, ids[i].device).bind_bytes(3, ids[i].uuid);
        rc = find.step();
        if (rc == SQLITE_DONE) {
            rc = SQLITE_OK;
            continue;
        }
        if (rc != SQLITE_ROW) break;
        rc = SQLITE_OK;
        const long long fs = find.integer(0);
        days.reset();
        days.bind(1, fs).bind(2, utc_day(since_ms)).bind(3, utc_day(until_ms));
        Fit& f = out[i];
        while ((rc = days.step()) == SQLITE_ROW) {
            const long long day = days.integer(0);
            sqlite3_stmt* st = days.get();
            const DaySums d{days.integer(1),
                            days.integer(2),
                            days.integer(3),
                            sqlite3_column_double(st, 4),
                            sqlite3_column_double(st, 5),
                            sqlite3_column_double(st, 6),
                            sqlite3_column_double(st, 7),
                            sqlite3_column_double(st, 8)};
            if (cost != nullptr) ++cost->rows;
            // The test is on the samples' times, not the day's bounds: a window from 06:00 still
            // takes the day's sums when its first sample is at 08:00.
            if (d.first_ms >= since_ms && d.last_ms <= until_ms) {
                add_day(f, day, d, origin_ms);
                continue;
            }
            // A day the window cuts: its samples within the window.
            rows.reset();
            // BETWEEN includes both ends, hence the less 1. A window from 129600000 on cuts day 1
            // to 129600000 through 172799999.
            rows.bind(1, fs).bind(2, std::max(since_ms, day * kDayMs)).bind(3, std::min(until_ms, (day + 1) * kDayMs - 1));
            while ((rc = rows.step()) == SQLITE_ROW) {
                add_sample(f, rows.integer(0), used_of(rows, 1), origin_ms);
                if (cost != nullptr) ++cost->rows;
            }
            // After SQLITE_DONE the next days.step() sets rc afresh; an error stays in rc and ends
            // the loop over ids too.
            if (rc != SQLITE_DONE) break;
        }
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    for (const Statement* s : {&find, &days, &rows}) {
        if (cost != nullptr && s->ok()) cost->steps += s->steps();
    }
    exec(db.handle, rc == SQLITE_OK ? "COMMIT" : "ROLLBACK");
    return fail(db, rc);
}

} // namespace

int read_fit(Database& db, const std::vector<Identity>& ids, long long since_ms, long long until_ms, long long origin_ms,
             std::vector<Fit>& out, ReadCost* cost) {
    int e = fit_once(db, ids, since_ms, until_ms, origin_ms, out, cost);
    // Damage alone earns a second try, and just one. fit_once clears out at its start, so no
    // partial sums of the first try remain.
    if (e != EILSEQ) return e;
    if ((e = rebuild_damaged(db)) != 0) return e;
    return fit_once(db, ids, since_ms, until_ms, origin_ms, out, cost);
}

} // namespace vm::history
