// The history tests' shared pieces: a folder of their own, rows and the
// journal lines the program writes for them, and a look at the file.
#pragma once

#include <string>
#include <vector>

#include "host/history/history_db.h"

namespace vmtest {

using vm::history::Identity;
using vm::history::Row;
using vm::history::Sample;

// 2026-12-20T12:00:00Z.
inline constexpr long long kNow = 1797768000000LL;
inline constexpr long long kMinute = 60000;
inline constexpr long long kHour = 3600000;
inline constexpr long long kDay = vm::history::kDayMs;

// A fresh folder, removed with what it holds at the end.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
    std::string journal() const { return path + "/VOLMETER.jsonl"; }
    std::string db() const { return path + "/VOLMETER.db"; }
};

Identity disk(const std::string& mount, const std::string& device = "/dev/sda1", const std::string& uuid = "");
// A sample of a 1 TB disk with used bytes in use and a reserve of 1 GB.
Row row(const Identity& id, long long time_ms, std::uint64_t used);

// The journal line the program writes for the row (mount_hex and uuid
// where they apply).
std::string journal_line(const Row& r);
std::string journal_text(const std::vector<Row>& rows);
void append_text(const std::string& path, const std::string& text);
std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);

// Opens the database, failing the test when it does not open.
vm::history::Database open_db(const TempDir& dir, long long now_ms = kNow, vm::history::OpenReport* report = nullptr);
// A store of rows with their journal lines, as the program makes it.
int store_with_journal(vm::history::Database& db, const std::vector<Row>& rows, long long now_ms = kNow);
// Every sample of one identity.
std::vector<Sample> all_samples(vm::history::Database& db, const Identity& id);
// Rows in the sample table, by SQL on the file.
long long sample_rows(vm::history::Database& db);

} // namespace vmtest
