// The connection: opening in WAL mode with a busy timeout, the schema,
// SQLite's results as errno values, and a damaged file set aside and made
// again from the journal.
#include <cerrno>
#include <utility>

#include "host/history/history_files.h"
#include "host/history/history_internal.h"

namespace vm::history {

namespace {

constexpr int kSchemaVersion = 1;
constexpr long long kCheckEveryMs = kDayMs;

// Samples are keyed by filesystem and time, so that one filesystem's
// window is one range of the key whatever else the file holds. Names
// are blobs: a mount point is bytes, not text. day_sums holds, for each
// filesystem and UTC day, what the fit of a line needs of that day's
// samples, so that a month's fit reads thirty rows, not 8,640.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS filesystem (
  id INTEGER PRIMARY KEY,
  mount BLOB NOT NULL,
  device BLOB NOT NULL,
  uuid BLOB NOT NULL,
  thinned_ms INTEGER NOT NULL DEFAULT 0,
  newest_ms INTEGER NOT NULL DEFAULT 0,
  UNIQUE (mount, device, uuid));
CREATE INDEX IF NOT EXISTS filesystem_by_thinned ON filesystem (thinned_ms);
CREATE TABLE IF NOT EXISTS sample (
  fs INTEGER NOT NULL,
  time_ms INTEGER NOT NULL,
  size INTEGER NOT NULL,
  free INTEGER NOT NULL,
  avail INTEGER NOT NULL,
  PRIMARY KEY (fs, time_ms)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS day_sums (
  fs INTEGER NOT NULL,
  day INTEGER NOT NULL,
  n INTEGER NOT NULL,
  first_ms INTEGER NOT NULL,
  last_ms INTEGER NOT NULL,
  ref REAL NOT NULL,
  su REAL NOT NULL,
  suu REAL NOT NULL,
  sv REAL NOT NULL,
  suv REAL NOT NULL,
  PRIMARY KEY (fs, day)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS state (
  key TEXT PRIMARY KEY,
  value) WITHOUT ROWID;
)";

long long floor_div(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }


// The file in WAL mode, once for good. Changing the mode does not wait
// for a busy file as other statements do, so runs that make a new file at
// the same moment wait here, up to the busy timeout.
int use_wal(sqlite3* h) {
    for (int waited_ms = 0;; waited_ms += 2) {
        std::string mode;
        int rc = SQLITE_OK;
        {
            Statement q(h, "PRAGMA journal_mode");
            if (!q.ok()) return q.prepared();
            rc = q.step();
            if (rc == SQLITE_ROW) mode = q.bytes(0);
        }
        if (rc == SQLITE_ROW && mode == "wal") return SQLITE_OK;
        if (rc == SQLITE_ROW) rc = exec(h, "PRAGMA journal_mode=WAL");
        if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) return rc == SQLITE_ROW ? SQLITE_OK : rc;
        if (waited_ms >= kBusyTimeoutMs) return rc;
        sleep_ms(2);
    }
}

void (*beating)() = nullptr;

// Another run holds the lock: waited for up to the busy timeout, saying
// meanwhile that we are still at work.
int wait_busy(void*, int count) {
    constexpr int kStepMs = 2;
    if (count * kStepMs >= kBusyTimeoutMs) return 0;
    if (beating != nullptr) beating();
    sleep_ms(kStepMs);
    return 1;
}

int on_progress(void*) {
    beating();
    return 0;
}

// Opens and sets up the connection; a SQLite result, damage included.
int connect(Database& db) {
    close_connection(db);
    // A short-lived process touches every page it allocates: no pages of
    // the cache set up ahead (SQLite's default takes twenty at once), and
    // no lookaside arena of small allocations, each a page fault or more
    // for a run that needs a few. Where one thread uses SQLite, no
    // mutexes; and no count of the memory in use taken under one. Before
    // SQLite's first use only.
    static const bool configured = [] {
        sqlite3_config(kOneThreadUsesSqlite ? SQLITE_CONFIG_SINGLETHREAD : SQLITE_CONFIG_MULTITHREAD);
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
        sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0);
        return true;
    }();
    (void)configured;
    int rc = sqlite3_open_v2(db.path.c_str(), &db.handle,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_extended_result_codes(db.handle, 1);
    sqlite3_busy_handler(db.handle, &wait_busy, nullptr);

    if (beating != nullptr) sqlite3_progress_handler(db.handle, 100000, &on_progress, nullptr);
    // WAL: readers never wait for a writer, and a store's commit costs no
    // sync of the whole file. NORMAL is safe with WAL; a commit lost to a
    // power cut comes back from the journal.
    if ((rc = use_wal(db.handle)) != SQLITE_OK) return rc;
    if ((rc = exec(db.handle, "PRAGMA synchronous=NORMAL")) != SQLITE_OK) return rc;
    long long version = 0;
    {
        Statement v(db, "PRAGMA user_version");
        if (!v.ok()) return v.prepared();
        rc = v.step();
        if (rc != SQLITE_ROW) return rc;
        version = v.integer(0);
    }
    if (version == kSchemaVersion) return SQLITE_OK;
    if (version > kSchemaVersion) {
        db.error = "made by a newer version of the program";
        return SQLITE_MISMATCH;
    }
    if ((rc = exec(db.handle, "BEGIN IMMEDIATE")) != SQLITE_OK) return rc;
    rc = exec(db.handle, kSchema);
    if (rc == SQLITE_OK) rc = exec(db.handle, "PRAGMA user_version=1");
    if (rc == SQLITE_OK) rc = exec(db.handle, "COMMIT");
    if (rc != SQLITE_OK) exec(db.handle, "ROLLBACK");
    return rc;
}

// Puts a damaged database (with its write-ahead log) aside and opens a
// new one in its place; a SQLite result.
int set_aside(Database& db, OpenReport& report) {
    close_connection(db);
    // A lock on a file beside the database while a damaged one is set
    // aside, so that two runs do not both set aside and make it again
    // (the second would set aside the first's new file).
    ExclusiveLock lock(db.path + ".lock");
    // Another run may have made it again meanwhile.
    int rc = connect(db);
    if (rc == SQLITE_OK) rc = check_integrity(db) == 0 ? SQLITE_OK : SQLITE_CORRUPT;
    if (!is_damage(rc)) return rc;
    close_connection(db);
    const std::string copy = db.path + ".damaged";
    if (const int e = rename_replacing(db.path, copy); e != 0 && e != ENOENT) return SQLITE_CANTOPEN;
    // The old log and index must not be applied to the new file.
    if (const int e = rename_replacing(db.path + "-wal", copy + "-wal"); e != 0 && e != ENOENT) {
        remove_file(db.path + "-wal");
    }
    remove_file(db.path + "-shm");
    report.rebuilt = true;
    report.damaged_copy = copy;
    return connect(db);
}

} // namespace

void set_beat(void (*beat)()) { beating = beat; }

void close_connection(Database& db) {
    for (auto& [sql, p] : db.prepared) sqlite3_finalize(p.stmt);
    db.prepared.clear();
    if (db.handle != nullptr) sqlite3_close_v2(db.handle);
    db.handle = nullptr;
}

Database::Database(Database&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)), path(std::move(other.path)), journal(std::move(other.journal)),
      error(std::move(other.error)), utc_offset_ms(other.utc_offset_ms), opened_ms(other.opened_ms),
      checkpoint_on_close(other.checkpoint_on_close), prepared(std::move(other.prepared)) {
    other.prepared.clear();
}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close_connection(*this);
        handle = std::exchange(other.handle, nullptr);
        prepared = std::move(other.prepared);
        other.prepared.clear();
        path = std::move(other.path);
        journal = std::move(other.journal);
        error = std::move(other.error);
        utc_offset_ms = other.utc_offset_ms;
        opened_ms = other.opened_ms;
        checkpoint_on_close = other.checkpoint_on_close;
    }
    return *this;
}

Database::~Database() {
    if (handle != nullptr && !checkpoint_on_close) sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    close_connection(*this);
}

Statement::Statement(Database& db, std::string_view sql) {
    auto it = db.prepared.find(std::string(sql));
    if (it != db.prepared.end() && !it->second.in_use) {
        borrowed_ = &it->second;
    } else if (it == db.prepared.end()) {
        sqlite3_stmt* stmt = nullptr;
        prepared_ = sqlite3_prepare_v3(db.handle, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                       &stmt, nullptr);
        if (prepared_ != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return;
        }
        borrowed_ = &db.prepared.emplace(std::string(sql), Database::Prepared{stmt, false}).first->second;
    } else {
        // In use further up: one of its own.
        prepared_ = sqlite3_prepare_v3(db.handle, sql.data(), static_cast<int>(sql.size()), 0, &stmt_, nullptr);
        if (prepared_ != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
        return;
    }
    borrowed_->in_use = true;
    stmt_ = borrowed_->stmt;
    sqlite3_stmt_status(stmt_, SQLITE_STMTSTATUS_VM_STEP, 1); // counted from this use on
}

Statement::Statement(sqlite3* db, std::string_view sql) {
    prepared_ = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), 0, &stmt_, nullptr);
    if (prepared_ != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement() {
    if (borrowed_ == nullptr) {
        sqlite3_finalize(stmt_);
        return;
    }
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    borrowed_->in_use = false;
}

Statement& Statement::bind(int i, long long v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
}

Statement& Statement::bind(int i, std::uint64_t v) {
    sqlite3_bind_int64(stmt_, i, static_cast<sqlite3_int64>(v));
    return *this;
}

Statement& Statement::bind_bytes(int i, std::string_view bytes) {
    // A null pointer would bind NULL, not an empty blob.
    static const char empty = 0;
    sqlite3_bind_blob64(stmt_, i, bytes.empty() ? &empty : bytes.data(), bytes.size(), SQLITE_STATIC);
    return *this;
}

int Statement::step() { return sqlite3_step(stmt_); }

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string Statement::bytes(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    const int n = sqlite3_column_bytes(stmt_, col);
    return p == nullptr ? std::string() : std::string(static_cast<const char*>(p), static_cast<std::size_t>(n));
}

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

bool is_damage(int rc) {
    const int primary = rc & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

int fail(Database& db, int rc) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return 0;
    const int system = db.handle != nullptr ? sqlite3_system_errno(db.handle) : 0;
    if (db.handle != nullptr && (rc & 0xFF) != SQLITE_MISMATCH) db.error = sqlite3_errmsg(db.handle);
    if (db.error.empty()) db.error = sqlite3_errstr(rc);
    switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return EBUSY;
    case SQLITE_FULL: return ENOSPC;
    case SQLITE_READONLY: return EROFS;
    case SQLITE_NOMEM: return ENOMEM;
    case SQLITE_PERM:
    case SQLITE_AUTH: return EACCES;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return EILSEQ;
    case SQLITE_MISMATCH: return ENOTSUP;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR: return system != 0 ? system : EIO;
    default: return EIO;
    }
}

long long day_start(long long time_ms, long long utc_offset_ms) {
    return floor_div(time_ms + utc_offset_ms, kDayMs) * kDayMs - utc_offset_ms;
}

std::string database_name(const std::string& journal_path) {
    std::string name = journal_path;
    const auto slash = name.find_last_of(kPathSeparators);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
    return name + ".db";
}

int check_integrity(Database& db) {
    Statement q(db, "PRAGMA quick_check(1)");
    if (!q.ok()) return is_damage(q.prepared()) ? EILSEQ : fail(db, q.prepared());
    const int rc = q.step();
    if (rc != SQLITE_ROW) return is_damage(rc) ? EILSEQ : fail(db, rc);
    const std::string verdict = q.bytes(0);
    if (verdict == "ok") return 0;
    db.error = verdict;
    return EILSEQ;
}

int save_checked(Database& db, long long now_ms) {
    int rc = exec(db.handle, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return fail(db, rc);
    const int e = save_state(db, "checked_ms", now_ms);
    rc = exec(db.handle, e == 0 ? "COMMIT" : "ROLLBACK");
    return e != 0 ? e : fail(db, rc);
}

int check_if_due(Database& db, long long now_ms) {
    long long checked = 0;
    bool found = false;
    int e = load_state(db, "checked_ms", checked, found);
    if (e == 0 && found && now_ms >= checked && now_ms - checked < kCheckEveryMs) return 0;
    if (e == 0 || e == EILSEQ) e = check_integrity(db);
    if (e == EILSEQ) e = rebuild_damaged(db);
    return e == 0 ? save_checked(db, now_ms) : e;
}

int rebuild_damaged(Database& db) {
    OpenReport report;
    const int rc = set_aside(db, report);
    if (rc != SQLITE_OK) return fail(db, rc);
    return take_journal(db, db.opened_ms);
}

int open_history(const std::string& db_path, const std::string& journal_path, long long now_ms,
                 long long utc_offset_ms, Database& db, OpenReport* report, bool take) {
    OpenReport local;
    OpenReport& r = report != nullptr ? *report : local;
    r = OpenReport{};
    db = Database{};
    db.path = db_path;
    db.journal = journal_path;
    db.utc_offset_ms = utc_offset_ms;
    db.opened_ms = now_ms;
    r.created = !file_exists(db_path);
    if (is_link(db_path)) return ELOOP;

    int rc = connect(db);
    if (is_damage(rc)) rc = set_aside(db, r);
    if (rc != SQLITE_OK) return fail(db, rc);
    int e = 0;
    for (int attempt = 0; take; ++attempt) {
        e = take_journal(db, now_ms, &r.lines_taken);
        if (e != EILSEQ || attempt > 0) break;
        rc = set_aside(db, r);
        if (rc != SQLITE_OK) return fail(db, rc);
    }
    if (e != 0) return e;
    // A new file, or one just made again, is sound as of now.
    long long checked = 0;
    bool found = false;
    if ((e = load_state(db, "checked_ms", checked, found)) != 0) return e;
    if (!found || r.rebuilt) e = save_checked(db, now_ms);
    if (e != 0) return e;
    db.error.clear();
    return 0;
}

} // namespace vm::history
