// The journal taken into the database: the lines past the mark, the mark
// kept as which file (device and inode), how far, and its first bytes. A
// journal that is another file now, or shorter, or begins otherwise, was
// rotated: it is read from its start (its rows that the database has
// replace themselves), after the rest of the old file where rotation put
// it.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/history/history_files.h"
#include "host/history/history_internal.h"
#include "report/history.h"

namespace vm::history {

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kLongestLine = 64 * 1024; // a longer one is no sample
constexpr std::size_t kBatch = 8192;             // rows written at a time

bool same_head(const std::string& path, const std::string& head) {
    std::string got;
    return read_head(path, head.size(), got) && got == head;
}

// The journal's samples into rows.
class LineTaker {
public:
    LineTaker(Database& db, long long now_ms) : db_(db), now_(now_ms) { rows_.reserve(kBatch); }

    int line(std::string_view text) {
        if (text.empty()) return 0;
        ++lines;
        if (!parse_sample_line(text, s_) || !s_.ok) return 0;
        Row& r = rows_.emplace_back();
        r.id.mount = s_.mount_bytes;
        r.id.device = s_.device;
        r.id.uuid = s_.uuid;
        // A line without free counts no reserve: used is then size - avail.
        r.sample = Sample{s_.time_ms, s_.size, s_.has_free ? s_.free : s_.avail, s_.avail};
        return rows_.size() >= kBatch ? flush() : 0;
    }
    int flush() {
        const int rc = insert_rows(db_, rows_, now_);
        rows_.clear();
        return fail(db_, rc);
    }

    long long lines = 0;

private:
    Database& db_;
    long long now_;
    SampleLine s_;
    std::vector<Row> rows_;
};

// The whole lines of the file from offset on; end is where the last one
// ends.
int take_file(const std::string& path, long long offset, LineTaker& taker, long long& end) {
    end = offset;
    ReadOnlyFile file;
    if (const int e = file.open(path); e != 0) return e;
    // As large as what there is to read, up to a chunk: a store's take
    // reads a few lines, and a zeroed megabyte cost more than the rest of it.
    const long long size = file.size();
    const long long left = size >= 0 ? size - offset : 0;
    std::string buf(static_cast<std::size_t>(std::clamp<long long>(left + 1, 4096, static_cast<long long>(kChunk))), '\0');
    std::string partial; // a line begun in the chunk before
    bool too_long = false;
    long long pos = offset;
    int e = 0;
    for (;;) {
        const long n = file.read_at(pos, buf.data(), buf.size(), e);
        if (n <= 0) break;
        pos += n;
        std::string_view data(buf.data(), static_cast<std::size_t>(n));
        for (std::size_t nl; e == 0 && (nl = data.find('\n')) != std::string_view::npos; data.remove_prefix(nl + 1)) {
            if (too_long) {
                too_long = false; // the end of an overlong line: skipped
            } else if (!partial.empty()) {
                partial.append(data.substr(0, nl));
                e = taker.line(partial);
                partial.clear();
            } else {
                e = taker.line(data.substr(0, nl));
            }
            end = pos - static_cast<long long>(data.size()) + static_cast<long long>(nl) + 1;
        }
        if (e != 0) break;
        if (!too_long && partial.size() + data.size() > kLongestLine) {
            partial.clear();
            too_long = true;
        } else if (!too_long) {
            partial.append(data);
        }
    }
    return e;
}

} // namespace

int stat_journal(const std::string& path, JournalFile& f) {
    f = JournalFile{};
    FileFacts facts;
    if (const int e = file_facts(path, facts); e != 0) return e;
    f = JournalFile{facts.exists, facts.dev, facts.ino, facts.size};
    return 0;
}

bool read_head(const std::string& path, std::size_t n, std::string& out) {
    out.assign(n, '\0');
    ReadOnlyFile file;
    if (const int e = file.open(path); e != 0) {
        errno = e; // for the caller, as the system's own open leaves it
        return false;
    }
    std::size_t got = 0;
    int e = 0;
    while (got < n) {
        const long r = file.read_at(static_cast<long long>(got), out.data() + got, n - got, e);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return true;
}

int load_mark(Database& db, JournalMark& m) {
    m = JournalMark{};
    Statement q(db,
                "SELECT key,value FROM state WHERE key IN ('journal_dev','journal_ino','journal_taken','journal_head')");
    if (!q.ok()) return fail(db, q.prepared());
    int found = 0, rc = SQLITE_OK;
    while ((rc = q.step()) == SQLITE_ROW) {
        const std::string key = q.bytes(0);
        ++found;
        if (key == "journal_dev") m.dev = q.integer(1);
        else if (key == "journal_ino") m.ino = q.integer(1);
        else if (key == "journal_taken") m.taken = q.integer(1);
        else m.head = q.bytes(1);
    }
    m.valid = found == 4;
    return fail(db, rc);
}

int save_mark(Database& db, const JournalMark& m) {
    Statement q(db, "INSERT OR REPLACE INTO state(key,value) VALUES('journal_dev',?1),('journal_ino',?2),"
                    "('journal_taken',?3),('journal_head',?4)");
    if (!q.ok()) return fail(db, q.prepared());
    q.bind(1, m.dev).bind(2, m.ino).bind(3, m.taken).bind_bytes(4, m.head);
    return fail(db, q.step());
}

int take_locked(Database& db, long long now_ms, long long& lines, JournalMark* after) {
    JournalFile f, old;
    JournalMark m;
    const std::string rotated = db.journal + ".1";
    if (int e = stat_journal(db.journal, f); e != 0) return e;
    const bool has_rotated = stat_journal(rotated, old) == 0 && old.exists;
    if (!f.exists && !has_rotated) return 0; // none yet: the database keeps what it has
    if (int e = load_mark(db, m); e != 0) return e;
    LineTaker taker(db, now_ms);
    long long from = 0, end = 0;
    int e = 0;
    const JournalFile* marked = &f; // the file the mark names afterwards
    bool in_place = false; // the mark names the journal as it is
    if (f.exists && m.valid && m.dev == f.dev && m.ino == f.ino && f.size >= m.taken && same_head(db.journal, m.head)) {
        from = m.taken;
        in_place = true;
    } else if (m.valid) {
        // Renamed away, or copied and truncated (shorter now, or grown
        // again with other first bytes): the lines of the old file past
        // the mark, where rotation put them.
        if (has_rotated && old.size >= m.taken && same_head(rotated, m.head)) e = take_file(rotated, m.taken, taker, end);
        if (!f.exists) marked = &old;
    } else if (has_rotated) {
        // A new database: the last rotated journal too.
        e = take_file(rotated, 0, taker, end);
        if (!f.exists) marked = &old;
    }
    // Until the program's next store makes the journal again, the mark
    // names the rotated file.
    const std::string& path = marked == &f ? db.journal : rotated;
    if (e == 0 && marked == &f) e = take_file(db.journal, from, taker, end);
    if (e == 0) e = taker.flush();
    lines += taker.lines;
    if (e != 0) return e;
    if (after != nullptr) *after = m;
    if (marked == &old && end == 0) return 0; // the rotated file was not ours
    if (in_place && end == m.taken) return 0;  // nothing new: the mark stands
    JournalMark moved{true, marked->dev, marked->ino, end, {}};
    const auto head = static_cast<std::size_t>(std::min<long long>(end, static_cast<long long>(kHeadBytes)));
    if (!read_head(path, head, moved.head)) return errno;
    if (moved.head.size() < head) return 0; // shrank meanwhile: taken again next time
    if (const int r = save_mark(db, moved); r != 0) return r;
    if (after != nullptr) *after = moved;
    return 0;
}

int take_journal(Database& db, long long now_ms, long long* lines_taken) {
    // Most opens find nothing new: that costs a look, no write lock.
    JournalFile f;
    JournalMark m;
    if (int e = stat_journal(db.journal, f); e != 0) return e;
    if (f.exists) {
        if (int e = load_mark(db, m); e != 0) return e;
        if (m.valid && m.dev == f.dev && m.ino == f.ino && m.taken == f.size && same_head(db.journal, m.head)) return 0;
    } else if (!file_exists(db.journal + ".1")) {
        return 0;
    }
    int rc = exec(db.handle, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return fail(db, rc);
    long long lines = 0;
    int e = take_locked(db, now_ms, lines);
    if (e == 0) {
        rc = sweep_others(db, now_ms);
        e = rc == SQLITE_OK ? fail(db, exec(db.handle, "COMMIT")) : fail(db, rc);
    }
    if (e != 0) {
        exec(db.handle, "ROLLBACK");
        return e;
    }
    if (lines_taken != nullptr) *lines_taken += lines;
    // A big take leaves a big write-ahead log: its pages go back into the
    // file now, not at some store later.
    if (lines > 10000) exec(db.handle, "PRAGMA wal_checkpoint(TRUNCATE)");
    return 0;
}

} // namespace vm::history
