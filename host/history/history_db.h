// The history of the filesystems in SQLite, beside the sample log (the
// journal that scripts read). The journal stays the record: the database
// is an index of it that a read can afford, brought up to date from it
// whenever it is missing, damaged or behind.
//
// Every call gives 0 or an errno value (EBUSY when another run held the
// database past the busy timeout); Database::error holds SQLite's words.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vm::history {

inline constexpr long long kDayMs = 86400000;
inline constexpr int kFullRateDays = 30; // every sample kept
inline constexpr int kDailyDays = 365;   // beyond those, the last sample of each local day
inline constexpr int kBusyTimeoutMs = 10000;

// A filesystem as its history knows it: a new disk at the same mount
// point is a new filesystem, and mount points are bytes, not text.
struct Identity {
    std::string mount;  // the mount point's bytes
    std::string device; // the mount source
    std::string uuid;   // empty where unknown
    bool operator==(const Identity&) const = default;
};

// df's figures at a time; the time is kept to the second, as the journal
// holds it, so that a rebuild gives the same rows.
struct Sample {
    long long time_ms = 0;
    std::uint64_t size = 0, free = 0, avail = 0;
    bool operator==(const Sample&) const = default;
};

struct Row {
    Identity id;
    Sample sample;
};

struct Series {
    Identity id;
    std::vector<Sample> samples; // oldest first
};

// What opening found and did.
struct OpenReport {
    bool created = false;     // there was no database
    bool rebuilt = false;     // it was damaged: set aside and made again
    std::string damaged_copy; // where the damaged file was put
    long long lines_taken = 0; // journal lines read into it
};

// The connection; closed by its destructor.
class Database {
public:
    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    ~Database();

    sqlite3* handle = nullptr;
    std::string path, journal; // the database's file and the journal beside it
    std::string error;         // SQLite's words for the last failure
    long long utc_offset_ms = 0; // the local days of retention and the daily series
    long long opened_ms = 0;     // the time open_history was given
    // The last connection to close copies the write-ahead log into the
    // file and waits for the disk; false for a caller that checkpoints
    // itself when the time suits it (checkpoint).
    bool checkpoint_on_close = true;

    // Statements prepared once a connection, reused while it lasts.
    struct Prepared {
        sqlite3_stmt* stmt = nullptr;
        bool in_use = false;
    };
    std::unordered_map<std::string, Prepared> prepared;
};

// beat is called now and then while a statement runs or waits for
// another run's lock, in every connection opened from then on, to say
// that the caller is still at work; null for none.
void set_beat(void (*beat)());

// "VOLMETER.db" for "VOLMETER.jsonl".
std::string database_name(const std::string& journal_path);

// Opens (creating it where missing) the database at db_path, sets aside
// and rebuilds a damaged one, and takes the journal lines it has not
// taken yet (unless take is false: a store's begin_store takes them
// anyway, under its lock).
int open_history(const std::string& db_path, const std::string& journal_path, long long now_ms,
                 long long utc_offset_ms, Database& db, OpenReport* report = nullptr, bool take = true);

// Takes the journal lines the database has not taken: after a rotation,
// the rest of the rotated file (the journal's name with ".1") and the new
// one from its start; into a new database, the rotated file and the
// journal.
int take_journal(Database& db, long long now_ms, long long* lines_taken = nullptr);

// The rows of one store in one transaction, with the journal's lines:
// append_journal (may be empty) runs inside it, after the rows are in,
// and appends journal_bytes bytes; the transaction is committed only
// when it gives 0, so that rows and lines are kept together or not at
// all. Retention is applied to the filesystems written and to a few of
// the others.
int store(Database& db, const std::vector<Row>& rows, long long now_ms,
          const std::function<int()>& append_journal = {}, std::size_t journal_bytes = 0);
// The integrity check when the last one is a day old (it reads the whole
// file: a store's caller runs it once the store is done), the file made
// again from the journal when it fails.
int check_when_due(Database& db, long long now_ms);
// The write-ahead log's pages into the file, and the log begun again: a
// run that opens the database afresh then has next to nothing to read back
// from it (that recovery costs as much as the log is long), and its commit
// no restart of the log to wait for. For after a store, as check_when_due;
// SQLite's result.
int checkpoint(Database& db, long long now_ms);
// The same once the log is long (kLongWalBytes): a store adds a few
// pages, and a checkpoint waits for the disk; the log's recovery at the
// next open costs little up to that length.
inline constexpr long long kLongWalBytes = 256 * 1024;
int checkpoint_when_long(Database& db, long long now_ms);

// What a read cost, for the tests and the benchmark.
struct ReadCost {
    long long rows = 0;
    long long steps = 0; // SQLite's virtual machine steps
};

// The samples of each identity from since_ms to until_ms (both included),
// oldest first; an identity with none gives an empty series. A read or a
// store that finds the file damaged makes it again from the journal and
// tries once more.
int read_samples(Database& db, const std::vector<Identity>& ids, long long since_ms, long long until_ms,
                 std::vector<Series>& out, ReadCost* cost = nullptr);
// The same, one sample a day: the last of each local day.
int read_daily(Database& db, const std::vector<Identity>& ids, long long since_ms, long long until_ms,
               std::vector<Series>& out, ReadCost* cost = nullptr);
// What the least-squares line through used bytes (size - free) over time
// needs of a window's samples, as the forecast sums them: t in days from
// origin_ms, y the used bytes less ref (the first sample's, to keep the
// sums small).
struct Fit {
    long long samples = 0;
    long long first_ms = 0, last_ms = 0;
    double ref = 0;
    double st = 0, sy = 0, stt = 0, sty = 0;
};
// The fit of each identity's samples from since_ms to until_ms, from the
// sums kept for each day: a month costs some thirty rows, and the samples
// of the days the window cuts.
int read_fit(Database& db, const std::vector<Identity>& ids, long long since_ms, long long until_ms, long long origin_ms,
             std::vector<Fit>& out, ReadCost* cost = nullptr);

// The filesystems that have been seen at a mount point, the one with the
// newest sample first.
int filesystems_at(Database& db, const std::string& mount, std::vector<Identity>& out);

// The quick integrity check: 0 when the database passes, else EILSEQ.
int check_integrity(Database& db);

} // namespace vm::history
