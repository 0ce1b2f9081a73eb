// The pieces the history's files share: statements, binding, SQLite's
// results as errno values, and the calls that run inside a transaction.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/history/history_db.h"

namespace vm::history {

// A prepared statement: one of the connection's, given back reset by the
// destructor (a fresh one when that is in use already), or one of its
// own, finalised.
class Statement {
public:
    Statement(Database& db, std::string_view sql);
    Statement(sqlite3* db, std::string_view sql);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    bool ok() const { return stmt_ != nullptr; }
    int prepared() const { return prepared_; }
    sqlite3_stmt* get() const { return stmt_; }

    Statement& bind(int i, long long v);
    Statement& bind(int i, std::uint64_t v); // kept as the same 64 bits, signed
    Statement& bind_bytes(int i, std::string_view bytes);
    // SQLITE_ROW, SQLITE_DONE or an error.
    int step();
    void reset();

    long long integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    std::uint64_t count(int col) const { return static_cast<std::uint64_t>(sqlite3_column_int64(stmt_, col)); }
    std::string bytes(int col) const;
    long long steps() const { return sqlite3_stmt_status(stmt_, SQLITE_STMTSTATUS_VM_STEP, 0); }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int prepared_ = SQLITE_OK;
    Database::Prepared* borrowed_ = nullptr;
};

// The connection closed, its statements finalised.
void close_connection(Database& db);

// Runs sql (no rows wanted); a SQLite result.
int exec(sqlite3* db, const char* sql);
// A SQLite result as an errno value, 0 for SQLITE_OK, SQLITE_DONE and
// SQLITE_ROW; keeps SQLite's words in db.error.
int fail(Database& db, int rc);
// Whether a SQLite result says the file is no database or a damaged one.
bool is_damage(int rc);

// After a read or a store met damage: the file set aside when it fails
// the check, and the journal taken into the new one; an errno value.
int rebuild_damaged(Database& db);
// The integrity check, when the last one is a day old: a damaged file is
// made again. The check reads the whole file, so only stores do it, not
// the reads of an interactive run.
int check_if_due(Database& db, long long now_ms);
int save_checked(Database& db, long long now_ms);

// The start of the local day that time_ms falls in.
long long day_start(long long time_ms, long long utc_offset_ms);
// Whole seconds, as the journal holds times.
inline long long to_second(long long time_ms) {
    return time_ms >= 0 ? time_ms / 1000 * 1000 : -((-time_ms + 999) / 1000 * 1000);
}

// Inside a write transaction, each a SQLite result.
// The rows, with retention for the filesystems they touch.
int insert_rows(Database& db, const std::vector<Row>& rows, long long now_ms);
// Retention for a few filesystems no store touches any more.
int sweep_others(Database& db, long long now_ms);
struct JournalMark;
// The journal's lines past the mark, the mark moved to the end; after,
// when given, gets the mark as it is then.
int take_locked(Database& db, long long now_ms, long long& lines, JournalMark* after = nullptr);

// What the database knows of the journal: which file, how far taken, and
// its first bytes (a rotated file that has grown again starts otherwise).
struct JournalMark {
    bool valid = false;
    long long dev = 0, ino = 0, taken = 0;
    std::string head;
};
int load_mark(Database& db, JournalMark& m);
int save_mark(Database& db, const JournalMark& m);
// The journal as it is now: false where there is none.
struct JournalFile {
    bool exists = false;
    long long dev = 0, ino = 0, size = 0;
};
int stat_journal(const std::string& path, JournalFile& f); // 0 or errno (ENOENT gives 0, exists false)
inline constexpr std::size_t kHeadBytes = 1024;
// The first bytes of the file, up to n; false when they cannot be read.
bool read_head(const std::string& path, std::size_t n, std::string& out);

// The day sums (UTC days) of a filesystem: the new samples (time, used)
// of a store added to their days, the days first..last made again from
// the samples, and the days before one dropped; SQLite results.
int add_to_days(Database& db, long long fs, std::vector<std::pair<long long, std::uint64_t>>& added);
int recompute_days(Database& db, long long fs, long long first_day, long long last_day);
int drop_days(Database& db, long long fs, long long before_day);
inline long long utc_day(long long time_ms) {
    return time_ms >= 0 ? time_ms / kDayMs : -((-time_ms + kDayMs - 1) / kDayMs);
}

// A store in its two steps: begin_store takes the write lock, brings the
// database up to date and runs append_journal (rolled back when that
// fails); finish_store puts the rows in and commits.
struct PendingStore {
    bool begun = false;    // the transaction is open
    bool appended = false; // append_journal ran and gave 0
    // The journal's mark as it is to be saved: the lines appended and
    // nothing else since the last take.
    bool mark_moves = false;
    long long dev = 0, ino = 0, taken = 0;
    std::string head;
};
int begin_store(Database& db, long long now_ms, const std::function<int()>& append_journal, std::size_t journal_bytes,
                PendingStore& pending);
int finish_store(Database& db, const std::vector<Row>& rows, long long now_ms, PendingStore& pending);

// State kept in the database, by name.
int load_state(Database& db, const char* key, long long& value, bool& found);
int save_state(Database& db, const char* key, long long value);

} // namespace vm::history
