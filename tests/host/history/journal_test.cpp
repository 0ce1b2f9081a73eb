// The database made again or brought up to date from the journal: when
// it is missing, damaged or behind, after the journal was rotated, and
// with several processes storing and reading at once.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#ifdef _WIN32
#include <thread>
#endif

#include "history_support.h"

using namespace vmtest;
namespace h = vm::history;
namespace fs = std::filesystem;

namespace {

// Three filesystems, one of them with a name that is not UTF-8 and one
// with a UUID, sampled every ten minutes for two days.
struct Journal {
    std::vector<Identity> ids{disk("/"), disk("/media/bad\xfd\xfe", "/dev/sdc1"), disk("/data", "/dev/md0", "0b5e-77aa")};
    std::vector<std::vector<Row>> stores;
    Journal() {
        for (long long t = kNow - 2 * kDay; t < kNow; t += 10 * kMinute) {
            std::vector<Row>& s = stores.emplace_back();
            for (std::size_t i = 0; i < ids.size(); ++i) s.push_back(row(ids[i], t, static_cast<std::uint64_t>(t / 1000 + static_cast<long long>(i))));
        }
    }
    std::size_t lines() const { return stores.size() * ids.size(); }
    void store(h::Database& db, std::size_t from, std::size_t to) const {
        for (std::size_t i = from; i < to; ++i) ASSERT_EQ(store_with_journal(db, stores[i]), 0) << db.error;
    }
    // Each filesystem has every sample of the stores given, and no other.
    void expect_in(h::Database& db, std::size_t count) const {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const std::vector<Sample> got = all_samples(db, ids[i]);
            ASSERT_EQ(got.size(), count) << i;
            for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(got[k], stores[k][i].sample) << i << " " << k;
        }
    }
};

void remove_database(const TempDir& dir) {
    for (const char* end : {"", "-wal", "-shm"}) fs::remove(dir.db() + end);
}

// Overwrites part of the file in its middle, as a failing disk might.
void damage_middle(const std::string& path) {
    const auto size = static_cast<long long>(fs::file_size(path));
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((size / 2) / 4096 * 4096);
    const std::string junk(4096, '\xA5');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

} // namespace

TEST(HistoryRebuild, AMissingDatabaseIsMadeFromTheJournal) {
    TempDir dir;
    const Journal j;
    {
        h::Database db = open_db(dir);
        j.store(db, 0, j.stores.size());
    }
    remove_database(dir);
    h::OpenReport report;
    h::Database db = open_db(dir, kNow, &report);
    EXPECT_TRUE(report.created);
    EXPECT_FALSE(report.rebuilt);
    EXPECT_EQ(report.lines_taken, static_cast<long long>(j.lines()));
    j.expect_in(db, j.stores.size());
}

TEST(HistoryRebuild, ADamagedDatabaseIsSetAsideAndMadeAgain) {
    enum class Finder { open, daily_check, read };
    struct Case {
        const char* what;
        bool whole_file; // else a page in the middle
        Finder found_by;
    };
    const Case cases[] = {
        {"not a database, found by the open", true, Finder::open},
        {"a damaged page, found by the check of a store a day on", false, Finder::daily_check},
        {"a damaged page, met by a read", false, Finder::read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Journal j;
        {
            h::Database db = open_db(dir);
            j.store(db, 0, j.stores.size());
        }
        if (c.whole_file) {
            write_text(dir.db(), "these are not the pages of a database\n");
        } else {
            damage_middle(dir.db());
        }
        const std::string damaged = read_text(dir.db());
        h::OpenReport report;
        h::Database db;
        ASSERT_EQ(h::open_history(dir.db(), dir.journal(), kNow, 0, db, &report), 0) << db.error;
        EXPECT_EQ(report.rebuilt, c.found_by == Finder::open);
        if (c.found_by == Finder::daily_check) {
            EXPECT_FALSE(fs::exists(dir.db() + ".damaged"));
            ASSERT_EQ(store_with_journal(db, {row(disk("/new"), kNow + kDay, 1)}, kNow + kDay), 0) << db.error;
            EXPECT_TRUE(fs::exists(dir.db() + ".damaged")) << "found by the check, before any read";
            EXPECT_EQ(all_samples(db, disk("/new")).size(), 1u);
        }
        if (c.found_by == Finder::open) {
            EXPECT_EQ(report.lines_taken, static_cast<long long>(j.lines()));
        }
        j.expect_in(db, j.stores.size());
        EXPECT_EQ(read_text(dir.db() + ".damaged"), damaged) << "the damaged file is kept as it was";
        // And it takes stores as before.
        ASSERT_EQ(store_with_journal(db, {row(j.ids[1], kNow + 2 * kDay, 1)}, kNow + 2 * kDay), 0) << db.error;
        EXPECT_EQ(all_samples(db, j.ids[1]).size(), j.stores.size() + 1);
    }
}

TEST(HistoryRebuild, ADatabaseBehindTheJournalTakesTheRest) {
    TempDir dir;
    const Journal j;
    const std::size_t half = j.stores.size() / 2;
    {
        h::Database db = open_db(dir);
        j.store(db, 0, half);
    }
    // A copy of the database as it was then, restored after more stores.
    fs::copy_file(dir.db(), dir.path + "/old.db");
    {
        h::Database db = open_db(dir);
        j.store(db, half, j.stores.size() - 10);
    }
    remove_database(dir);
    fs::copy_file(dir.path + "/old.db", dir.db());
    // And stores whose database write failed: their lines only.
    for (std::size_t i = j.stores.size() - 10; i < j.stores.size(); ++i) append_text(dir.journal(), journal_text(j.stores[i]));
    h::OpenReport report;
    h::Database db = open_db(dir, kNow, &report);
    EXPECT_FALSE(report.created);
    EXPECT_EQ(report.lines_taken, static_cast<long long>((j.stores.size() - half) * j.ids.size()));
    j.expect_in(db, j.stores.size());
}

TEST(HistoryRebuild, ARotatedJournalLosesNoHistory) {
    // Stores up to a point in the database and the journal, then stores of
    // runs whose database write failed (their lines only), the rotation,
    // and the stores after it.
    enum class Rotation { copy_truncate, rename };
    struct Case {
        const char* what;
        Rotation how;
        bool grown_unseen; // the new journal grew past the old mark before a look
        bool db_lost;      // and then the database is gone too
    };
    const Case cases[] = {
        {"copytruncate", Rotation::copy_truncate, false, false},
        {"copytruncate, grown again before a look", Rotation::copy_truncate, true, false},
        {"copytruncate, then the database lost", Rotation::copy_truncate, false, true},
        {"renamed", Rotation::rename, false, false},
        {"renamed, grown again before a look", Rotation::rename, true, false},
        {"renamed, then the database lost", Rotation::rename, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Journal j;
        const std::size_t unstored = j.stores.size() / 2, rotated = unstored + 20;
        {
            h::Database db = open_db(dir);
            j.store(db, 0, unstored);
        }
        for (std::size_t i = unstored; i < rotated; ++i) append_text(dir.journal(), journal_text(j.stores[i]));
        if (c.how == Rotation::copy_truncate) {
            fs::copy_file(dir.journal(), dir.journal() + ".1");
            fs::resize_file(dir.journal(), 0);
        } else {
            fs::rename(dir.journal(), dir.journal() + ".1");
        }
        if (c.grown_unseen) {
            for (std::size_t i = rotated; i < j.stores.size(); ++i) append_text(dir.journal(), journal_text(j.stores[i]));
        }
        if (c.db_lost) remove_database(dir);
        h::Database db = open_db(dir);
        if (!c.grown_unseen) j.store(db, rotated, j.stores.size());
        j.expect_in(db, j.stores.size());
        // Nothing is taken twice or left behind for the next open.
        h::OpenReport report;
        h::Database again = open_db(dir, kNow, &report);
        EXPECT_EQ(report.lines_taken, 0);
        EXPECT_EQ(sample_rows(again), static_cast<long long>(j.lines()));
    }
}

namespace {

// Runs each of n workers at the same moment, given its number; false when
// one gave other than 0. Processes of their own on Linux; on Windows, where
// the program's drives each have a thread, threads with connections of
// their own.
bool all_at_once(int n, const std::function<int(int)>& worker) {
#ifdef _WIN32
    std::vector<int> status(static_cast<std::size_t>(n), -1);
    std::vector<std::thread> threads;
    for (int p = 0; p < n; ++p) threads.emplace_back([&, p] { status[static_cast<std::size_t>(p)] = worker(p); });
    for (std::thread& t : threads) t.join();
    bool ok = true;
    for (int p = 0; p < n; ++p) {
        EXPECT_EQ(status[static_cast<std::size_t>(p)], 0) << "worker " << p;
        ok = ok && status[static_cast<std::size_t>(p)] == 0;
    }
    return ok;
#else
    int go[2];
    if (::pipe(go) != 0) return false;
    std::vector<pid_t> children;
    for (int p = 0; p < n; ++p) {
        const pid_t pid = ::fork();
        if (pid < 0) return false;
        if (pid > 0) {
            children.push_back(pid);
            continue;
        }
        ::close(go[1]);
        char c;
        (void)!::read(go[0], &c, 1); // until the parent lets all go
        ::_exit(worker(p));
    }
    ::close(go[0]);
    ::close(go[1]);
    bool ok = true;
    for (const pid_t pid : children) {
        int status = -1;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid << " status " << status;
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
#endif
}

} // namespace

TEST(HistoryConcurrency, SeveralProcessesStoreAndReadAtOnce) {
    // Runs of cron and an interactive store at the same moment: eight
    // processes storing 30 times each, every store a run of its own (open,
    // store), and two reading meanwhile, all started at once on no database.
    constexpr int kWriters = 8, kReaders = 2, kStores = 30;
    TempDir dir;
    all_at_once(kWriters + kReaders, [&](int p) {
        int status = 0;
        if (p < kWriters) {
            for (int i = 0; i < kStores && status == 0; ++i) {
                h::Database db;
                const long long t = kNow - (p * kStores + i) * 1000LL;
                if (const int e = h::open_history(dir.db(), dir.journal(), kNow, 0, db); e != 0) {
                    std::fprintf(stderr, "open: %s (%s)\n", std::strerror(e), db.error.c_str());
                    status = 1;
                }
                else if (store_with_journal(db, {row(disk("/"), t, 1), row(disk("/w" + std::to_string(p)), t, 2)}) != 0) status = 2;
            }
        } else {
            std::size_t seen = 0;
            for (int i = 0; i < 60 && status == 0; ++i) {
                h::Database db;
                std::vector<h::Series> out;
                if (h::open_history(dir.db(), dir.journal(), kNow, 0, db) != 0) status = 3;
                else if (h::read_samples(db, {disk("/")}, kNow - kDay, kNow, out) != 0) status = 4;
                else if (out[0].samples.size() < seen) status = 5; // a store seen half or undone
                else seen = out[0].samples.size();
            }
        }
        return status;
    });
    const long long rows = 2LL * kWriters * kStores;
    const std::string journal = read_text(dir.journal());
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), rows);
    {
        h::OpenReport report;
        h::Database db = open_db(dir, kNow, &report);
        EXPECT_EQ(report.lines_taken, 0); // every store's lines were taken with it
        EXPECT_EQ(sample_rows(db), rows);
        EXPECT_EQ(all_samples(db, disk("/")).size(), static_cast<std::size_t>(kWriters * kStores));
    }
    // The journal holds the same: made again from it alone.
    remove_database(dir);
    h::OpenReport report;
    h::Database db = open_db(dir, kNow, &report);
    EXPECT_EQ(report.lines_taken, rows);
    EXPECT_EQ(sample_rows(db), rows);
}

TEST(HistoryJournal, ALineGivesItsFilesystemsIdentityAndFigures) {
    const std::string head = R"({"time":"2026-12-20T10:00:00Z","letter":"E","mount":"/media/bad\ufffd\ufffd","device":"/dev/sdc1",)";
    struct Case {
        std::string tail;
        bool read;
        std::string mount, uuid;
        std::uint64_t free;
    };
    const Case cases[] = {
        {R"("status":"ok","size":1000,"free":500,"avail":400,"mount_hex":"2f6d656469612f626164FDfe"})", true,
         "/media/bad\xfd\xfe", "", 500},
        {R"("status":"ok","size":1000,"free":500,"avail":400,"uuid":"0b5e-77aa"})", true,
         "/media/bad\xEF\xBF\xBD\xEF\xBF\xBD", "0b5e-77aa", 500},
        {R"("status":"ok","size":1000,"avail":400})", true, "/media/bad\xEF\xBF\xBD\xEF\xBF\xBD", "", 400}, // no free: no reserve
        {R"("status":"ok","size":1000,"free":500,"avail":400,"mount_hex":"2f6"})", false, "", "", 0},
        {R"("status":"ok","size":1000,"free":500,"avail":400,"mount_hex":"2fzz"})", false, "", "", 0},
        {R"("status":"ok","size":1000,"free":"500","avail":400})", false, "", "", 0},
        {R"("status":"ok","size":1000,"free":500,"avail":400,"uuid":7})", false, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        TempDir dir;
        write_text(dir.journal(), head + c.tail + "\n");
        h::Database db = open_db(dir);
        EXPECT_EQ(sample_rows(db), c.read ? 1 : 0);
        if (!c.read) continue;
        const std::vector<Sample> got = all_samples(db, disk(c.mount, "/dev/sdc1", c.uuid));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], (Sample{1797760800000LL, 1000, c.free, 400}));
    }
}
