/*
 * Gives the history tests a scratch folder, made-up disk samples, and both forms in which a sample
 * is kept: a database row and a journal line. A Row from row() becomes text in journal_line(),
 * built on the program's own record_json, and store_with_journal() hands the rows and the append
 * of that text to one store call, so both sides carry the same figures. Files are opened in binary
 * mode, which keeps line ends and byte counts the same on Windows.
 */
#include "history_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "report/outputs.h"
#include "report/record.h"

namespace vmtest {

TempDir::TempDir() {
    // A name of its own, made by this call alone (as mkdtemp does; Windows has none).
    std::random_device seed;
    std::mt19937_64 pick((static_cast<std::uint64_t>(seed()) << 32) | seed());
    for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
        const auto t = std::filesystem::temp_directory_path() / ("vmhist." + std::to_string(pick() % 1000000000));
        std::error_code ec;
        // create_directory gives false without an error when the name is taken, so path stays
        // empty and the loop draws another.
        if (std::filesystem::create_directory(t, ec)) path = t.string();
    }
    if (path.empty()) ADD_FAILURE() << "no temporary folder";
}

TempDir::~TempDir() {
    // With an error_code a failed removal is dropped, not thrown; an exception leaving a
    // destructor would end the whole test run.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

Identity disk(const std::string& mount, const std::string& device, const std::string& uuid) {
    return Identity{mount, device, uuid};
}

Row row(const Identity& id, long long time_ms, std::uint64_t used) {
    constexpr std::uint64_t kSize = 1000000000000ULL, kReserve = 1000000000ULL;
    // The order is time, size, free, avail: used = 1 gives free 999999999999 and avail
    // 998999999999. Keep used at or below 999000000000, or the unsigned subtraction wraps.
    return Row{id, Sample{time_ms, kSize, kSize - used, kSize - used - kReserve}};
}

std::string journal_line(const Row& r) {
    vm::DriveRecord rec;
    rec.letter = 'C';
    rec.mount = r.id.mount;
    rec.device = r.id.device;
    rec.fstype = "ext4";
    rec.size = r.sample.size;
    rec.free = r.sample.free;
    rec.avail = r.sample.avail;
    std::string line = vm::record_json(rec, vm::iso_utc(r.sample.time_ms));
    // The extra fields belong inside the object, so its end comes off here and goes back on at the
    // return.
    line.pop_back(); // the closing brace
    if (vm::valid_utf8(r.id.mount) != r.id.mount) {
        static const char* digits = "0123456789abcdef";
        line += ",\"mount_hex\":\"";
        for (const char c : r.id.mount) {
            // The cast keeps bytes from 0x80 up from becoming negative indexes where char is
            // signed: \xfd gives "fd".
            line += digits[static_cast<unsigned char>(c) >> 4];
            line += digits[static_cast<unsigned char>(c) & 15];
        }
        line += "\"";
    }
    if (!r.id.uuid.empty()) line += ",\"uuid\":" + vm::json_string(r.id.uuid);
    return line + "}\n";
}

std::string journal_text(const std::vector<Row>& rows) {
    std::string text;
    for (const Row& r : rows) text += journal_line(r);
    return text;
}

namespace {

bool append(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
    // Pushes the buffer out first, so that a write that fails, on a full disk for instance, shows
    // in the result.
    out.flush();
    return static_cast<bool>(out);
}

} // namespace

void append_text(const std::string& path, const std::string& text) { ASSERT_TRUE(append(path, text)) << path; }

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

vm::history::Database open_db(const TempDir& dir, long long now_ms, vm::history::OpenReport* report) {
    vm::history::Database db;
    const int e = vm::history::open_history(dir.db(), dir.journal(), now_ms, 0, db, report);
    EXPECT_EQ(e, 0) << db.error;
    return db;
}

int store_with_journal(vm::history::Database& db, const std::vector<Row>& rows, long long now_ms) {
    const std::string text = journal_text(rows);
    return vm::history::store(
        db, rows, now_ms,
        [&] { return append(db.journal, text) ? 0 : EIO; },
        text.size());
}

std::vector<Sample> all_samples(vm::history::Database& db, const Identity& id) {
    std::vector<vm::history::Series> out;
    EXPECT_EQ(vm::history::read_samples(db, {id}, -(1LL << 62), 1LL << 62, out), 0) << db.error;
    return out.empty() ? std::vector<Sample>{} : out[0].samples;
}

long long sample_rows(vm::history::Database& db) {
    sqlite3_stmt* s = nullptr;
    // Stays -1 when the query fails, so a failure cannot pass for an empty table.
    long long n = -1;
    if (sqlite3_prepare_v2(db.handle, "SELECT count(*) FROM sample", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
        n = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    return n;
}

} // namespace vmtest
