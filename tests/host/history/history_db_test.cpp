// The database's own behaviour: which samples make one history, what
// retention keeps, samples stored out of order, the daily series, a
// store's rows kept with its journal lines or not at all, and what a read
// costs beside many other mount points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>

#include "history_support.h"

using namespace vmtest;
namespace h = vm::history;

namespace {

std::vector<long long> times_of(const std::vector<Sample>& s) {
    std::vector<long long> t;
    for (const Sample& x : s) t.push_back(x.time_ms);
    return t;
}

long long local_day(long long t, long long offset) { return (t + offset) / kDay; }

} // namespace

TEST(HistoryIdentity, ANewFilesystemOrOtherBytesStartAnotherHistory) {
    struct Case {
        const char* what;
        Identity a, b;
        bool shared;
    };
    const Case cases[] = {
        {"the same filesystem", disk("/data"), disk("/data"), true},
        {"a new disk at the same mount point", disk("/data", "/dev/sda1"), disk("/data", "/dev/sdb1"), false},
        {"the same device name, another UUID", disk("/data", "/dev/sda1", "1111-aaaa"),
         disk("/data", "/dev/sda1", "2222-bbbb"), false},
        {"mount points apart only in bytes that are not UTF-8", disk("/media/bad\xfd\xfe"), disk("/media/bad\xff\xfe"),
         false},
        {"bytes that are not UTF-8 and the text that shows them", disk("/media/bad\xfd\xfe"),
         disk("/media/bad\xEF\xBF\xBD\xEF\xBF\xBD"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        {
            h::Database db = open_db(dir);
            ASSERT_EQ(store_with_journal(db, {row(c.a, kNow - 2 * kDay, 100)}), 0) << db.error;
            ASSERT_EQ(store_with_journal(db, {row(c.b, kNow - kDay, 200)}), 0) << db.error;
            EXPECT_EQ(all_samples(db, c.a).size(), c.shared ? 2u : 1u);
            std::vector<Identity> at;
            ASSERT_EQ(h::filesystems_at(db, c.b.mount, at), 0);
            ASSERT_FALSE(at.empty());
            EXPECT_EQ(at.front(), c.b); // the newest first
        }
        // The journal tells them apart as well: rebuilt from it alone.
        std::filesystem::remove(dir.db());
        h::OpenReport report;
        h::Database db = open_db(dir, kNow, &report);
        EXPECT_EQ(report.lines_taken, 2);
        EXPECT_EQ(all_samples(db, c.a).size(), c.shared ? 2u : 1u);
        EXPECT_EQ(all_samples(db, c.b).size(), c.shared ? 2u : 1u);
        if (!c.shared) {
            EXPECT_EQ(all_samples(db, c.b)[0].size - all_samples(db, c.b)[0].free, 200u);
        }
    }
}

TEST(HistoryRetention, AMonthAtFullRateThenADayASampleForAYear) {
    TempDir dir;
    constexpr long long kOffset = 2 * kHour; // local days start at 22:00 UTC
    h::Database db;
    ASSERT_EQ(h::open_history(dir.db(), dir.journal(), kNow, kOffset, db), 0);
    const Identity fs = disk("/srv");
    std::vector<Row> rows;
    for (long long t = kNow - 420 * kDay; t <= kNow; t += 5 * kMinute) rows.push_back(row(fs, t, static_cast<std::uint64_t>(t / 1000)));
    ASSERT_EQ(h::store(db, rows, kNow), 0) << db.error;

    const std::vector<Sample> kept = all_samples(db, fs);
    const long long month = (kNow - 30 * kDay + kOffset) / kDay * kDay - kOffset;
    std::map<long long, long long> last_of_day; // what the full series has as each day's last
    for (const Row& r : rows) last_of_day[local_day(r.sample.time_ms, kOffset)] = r.sample.time_ms;
    std::vector<long long> expected;
    for (const Row& r : rows) {
        const long long t = r.sample.time_ms;
        if (t < kNow - 395 * kDay) continue;
        if (t >= month || last_of_day[local_day(t, kOffset)] == t) expected.push_back(t);
    }
    EXPECT_EQ(times_of(kept), expected);
    // The year's view: a sample a local day, thinned days and full ones.
    std::vector<long long> daily;
    for (const long long t : expected) {
        if (!daily.empty() && local_day(daily.back(), kOffset) == local_day(t, kOffset)) daily.back() = t;
        else daily.push_back(t);
    }
    std::vector<h::Series> year;
    ASSERT_EQ(h::read_daily(db, {fs}, kNow - 395 * kDay, kNow, year), 0);
    EXPECT_EQ(times_of(year[0].samples), daily);

    // Days go on: each store thins the day that has just aged out.
    for (int d = 1; d <= 3; ++d) {
        const long long now = kNow + d * kDay;
        ASSERT_EQ(h::store(db, {row(fs, now, 1)}, now), 0);
        const std::vector<Sample> after = all_samples(db, fs);
        const long long aged = (now - 30 * kDay + kOffset) / kDay * kDay - kOffset;
        std::map<long long, int> per_day;
        for (const Sample& s : after) {
            EXPECT_GE(s.time_ms, now - 395 * kDay);
            if (s.time_ms < aged) ++per_day[local_day(s.time_ms, kOffset)];
        }
        for (const auto& [day, n] : per_day) EXPECT_EQ(n, 1) << "store " << d << ", day " << day;
    }
}

TEST(HistoryRetention, FilesystemsNoLongerStoredAreThinnedAndGoAfterAYear) {
    TempDir dir;
    h::Database db = open_db(dir);
    std::vector<Row> gone;
    for (int i = 0; i < 10; ++i) {
        for (long long t = kNow - 5 * kDay; t < kNow - 2 * kDay; t += kHour) gone.push_back(row(disk("/old" + std::to_string(i)), t, 5));
    }
    ASSERT_EQ(h::store(db, gone, kNow), 0);
    const Identity here = disk("/");
    // Two months on, a few stores of another filesystem thin them all.
    for (int s = 0; s < 4; ++s) ASSERT_EQ(h::store(db, {row(here, kNow + 60 * kDay + s * kMinute, 1)}, kNow + 60 * kDay + s * kMinute), 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(all_samples(db, disk("/old" + std::to_string(i))).size(), 4u) << i; // four local days
    // Past a year and a month they are gone, their names too.
    for (int s = 0; s < 4; ++s) ASSERT_EQ(h::store(db, {row(here, kNow + 400 * kDay + s * kMinute, 1)}, kNow + 400 * kDay + s * kMinute), 0);
    for (int i = 0; i < 10; ++i) {
        std::vector<Identity> at;
        ASSERT_EQ(h::filesystems_at(db, "/old" + std::to_string(i), at), 0);
        EXPECT_TRUE(at.empty()) << i;
    }
}

TEST(HistoryOrder, SamplesStoredOutOfOrderAreReadInTimeOrder) {
    TempDir dir;
    h::Database db = open_db(dir);
    const Identity fs = disk("/home");
    std::vector<Row> rows;
    for (int i = 0; i < 500; ++i) rows.push_back(row(fs, kNow - i * 7 * kMinute, static_cast<std::uint64_t>(i)));
    std::mt19937 shuffle(7);
    std::shuffle(rows.begin(), rows.end(), shuffle);
    // In several stores, as a restored or merged log or a wrong clock gives them.
    for (std::size_t i = 0; i < rows.size(); i += 50) {
        ASSERT_EQ(store_with_journal(db, std::vector<Row>(rows.begin() + static_cast<long>(i), rows.begin() + static_cast<long>(i + 50))), 0);
    }
    std::vector<h::Series> out;
    ASSERT_EQ(h::read_samples(db, {fs}, kNow - 3 * kDay, kNow, out), 0);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].samples.size(), 500u);
    EXPECT_TRUE(std::is_sorted(out[0].samples.begin(), out[0].samples.end(),
                               [](const Sample& a, const Sample& b) { return a.time_ms < b.time_ms; }));
    EXPECT_EQ(out[0].samples.front().time_ms, kNow - 499 * 7 * kMinute);
    EXPECT_EQ(out[0].samples.back().size - out[0].samples.back().free, 0u);

    // A late sample of a day long since thinned: that day keeps its last.
    const long long day = (kNow - 100 * kDay) / kDay * kDay;
    ASSERT_EQ(h::store(db, {row(fs, day + 10 * kHour, 10)}, kNow), 0);
    ASSERT_EQ(h::store(db, {row(fs, day + 20 * kHour, 20), row(fs, day + 5 * kHour, 5)}, kNow), 0);
    ASSERT_EQ(h::read_samples(db, {fs}, day, day + kDay - 1, out), 0);
    ASSERT_EQ(out[0].samples.size(), 1u);
    EXPECT_EQ(out[0].samples[0].time_ms, day + 20 * kHour);
}

TEST(HistoryDaily, TheLastSampleOfEachLocalDay) {
    TempDir dir;
    constexpr long long kOffset = -5 * kHour; // local midnight at 05:00 UTC
    h::Database db;
    ASSERT_EQ(h::open_history(dir.db(), dir.journal(), kNow, kOffset, db), 0);
    const Identity fs = disk("/var");
    std::vector<Row> rows;
    for (long long t = kNow - 10 * kDay; t <= kNow; t += kHour) rows.push_back(row(fs, t, static_cast<std::uint64_t>(t)));
    std::reverse(rows.begin(), rows.end());
    ASSERT_EQ(h::store(db, rows, kNow), 0);
    std::vector<h::Series> out;
    ASSERT_EQ(h::read_daily(db, {fs, disk("/none")}, kNow - 10 * kDay, kNow, out), 0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[1].samples.empty());
    std::vector<long long> expected;
    for (long long t = kNow - 10 * kDay; t <= kNow; t += kHour) {
        if (!expected.empty() && local_day(expected.back(), kOffset) == local_day(t, kOffset)) expected.back() = t;
        else expected.push_back(t);
    }
    EXPECT_EQ(times_of(out[0].samples), expected);
    EXPECT_EQ(out[0].samples[0].time_ms % kDay, 4 * kHour); // 23:00 local, the first day's last hour
}

TEST(HistoryStore, RowsAndJournalLinesAreKeptTogetherOrNotAtAll) {
    TempDir dir;
    h::Database db = open_db(dir);
    const Identity fs = disk("/");
    ASSERT_EQ(store_with_journal(db, {row(fs, kNow - kHour, 1)}), 0);
    // The journal append fails: no row either.
    EXPECT_EQ(h::store(db, {row(fs, kNow, 2)}, kNow, [] { return ENOSPC; }, 10), ENOSPC);
    EXPECT_EQ(all_samples(db, fs).size(), 1u);
    // The lines a store appends are taken with it: the next open reads none.
    ASSERT_EQ(store_with_journal(db, {row(fs, kNow, 2), row(disk("/boot"), kNow, 3)}), 0);
    {
        h::OpenReport report;
        h::Database again = open_db(dir, kNow, &report);
        EXPECT_EQ(report.lines_taken, 0);
        EXPECT_EQ(all_samples(again, fs).size(), 2u);
    }
    // Lines another writer appended meanwhile are not skipped.
    const std::string other = journal_line(row(disk("/srv"), kNow - kMinute, 9));
    const std::string mine = journal_line(row(fs, kNow + kMinute, 3));
    ASSERT_EQ(h::store(db, {row(fs, kNow + kMinute, 3)}, kNow,
                       [&] {
                           append_text(dir.journal(), other + mine);
                           return 0;
                       },
                       mine.size()),
              0);
    h::OpenReport report;
    h::Database again = open_db(dir, kNow, &report);
    EXPECT_EQ(report.lines_taken, 2);
    EXPECT_EQ(all_samples(again, disk("/srv")).size(), 1u);
}

TEST(HistoryCost, AReadCostsWhatItsOwnSamplesCostWhateverElseTheDatabaseHolds) {
    // Six surveyed filesystems with a day of five-minute samples, alone and
    // beside 1,100 other mount points with as many: the read takes the
    // same steps and rows. No mount point's history is dropped either.
    const auto day_of = [](const Identity& fs) {
        std::vector<Row> rows;
        for (long long t = kNow - kDay; t < kNow; t += 5 * kMinute) rows.push_back(row(fs, t, static_cast<std::uint64_t>(t)));
        return rows;
    };
    std::vector<Identity> surveyed;
    for (int i = 0; i < 6; ++i) surveyed.push_back(disk("/mnt/d" + std::to_string(i), "/dev/sd" + std::string(1, static_cast<char>('a' + i))));
    h::ReadCost alone, crowded;
    std::vector<h::Series> a, b;
    {
        TempDir dir;
        h::Database db = open_db(dir);
        for (const Identity& fs : surveyed) ASSERT_EQ(h::store(db, day_of(fs), kNow), 0);
        ASSERT_EQ(h::read_samples(db, surveyed, kNow - 30 * kDay, kNow, a, &alone), 0);
    }
    TempDir dir;
    h::Database db = open_db(dir);
    std::vector<Identity> others;
    for (int i = 0; i < 1100; ++i) others.push_back(disk("/run/other/" + std::to_string(i), "overlay"));
    for (std::size_t i = 0; i < others.size(); i += 100) {
        std::vector<Row> rows;
        for (std::size_t k = i; k < i + 100; ++k) {
            const std::vector<Row> d = day_of(others[k]);
            rows.insert(rows.end(), d.begin(), d.end());
        }
        if (i == 500) {
            for (const Identity& fs : surveyed) {
                const std::vector<Row> d = day_of(fs);
                rows.insert(rows.end(), d.begin(), d.end());
            }
        }
        ASSERT_EQ(h::store(db, rows, kNow), 0);
    }
    ASSERT_EQ(h::read_samples(db, surveyed, kNow - 30 * kDay, kNow, b, &crowded), 0);
    EXPECT_EQ(crowded.rows, 6 * 288);
    EXPECT_EQ(crowded.rows, alone.rows);
    // A range that ends at the end of the table takes a step less than one
    // that meets the next filesystem's samples: at most one per identity.
    EXPECT_GE(crowded.steps, alone.steps);
    EXPECT_LE(crowded.steps, alone.steps + static_cast<long long>(surveyed.size()));
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].samples, b[i].samples);
    // The fit costs as little beside them.
    std::vector<h::Fit> fit_crowded;
    h::ReadCost fit_cost;
    ASSERT_EQ(h::read_fit(db, surveyed, kNow - 30 * kDay, kNow, kNow, fit_crowded, &fit_cost), 0);
    EXPECT_LE(fit_cost.rows, 6 * (2 + 288));
    for (const h::Fit& f : fit_crowded) EXPECT_EQ(f.samples, 288);
    std::vector<h::Series> all;
    ASSERT_EQ(h::read_samples(db, others, kNow - 30 * kDay, kNow, all), 0);
    for (const h::Series& s : all) EXPECT_EQ(s.samples.size(), 288u);
}

namespace {

// The fit's sums from the samples themselves, as the forecast adds them.
h::Fit fit_of(const std::vector<Sample>& samples, long long origin) {
    h::Fit f;
    for (const Sample& s : samples) {
        const auto y = static_cast<double>(s.size - s.free);
        if (f.samples == 0) {
            f.ref = y;
            f.first_ms = f.last_ms = s.time_ms;
        }
        const double t = static_cast<double>(s.time_ms - origin) / static_cast<double>(kDay);
        ++f.samples;
        f.st += t;
        f.sy += y - f.ref;
        f.stt += t * t;
        f.sty += t * (y - f.ref);
        f.first_ms = std::min(f.first_ms, s.time_ms);
        f.last_ms = std::max(f.last_ms, s.time_ms);
    }
    return f;
}

// The slope in bytes a day, what the forecast makes of the sums.
double slope(const h::Fit& f) {
    const auto n = static_cast<double>(f.samples);
    return (n * f.sty - f.st * f.sy) / (n * f.stt - f.st * f.st);
}

} // namespace

TEST(HistoryFit, TheDaysSumsGiveTheLineOfTheSamplesThemselves) {
    // Stores in order and out of it, samples replaced, days thinned as
    // they age, windows that cut days: the kept sums give the same line as
    // the samples read one by one.
    TempDir dir;
    h::Database db = open_db(dir);
    const Identity fs = disk("/data");
    std::mt19937 rnd(11);
    std::vector<Row> rows;
    for (long long t = kNow - 45 * kDay; t <= kNow; t += 5 * kMinute) {
        rows.push_back(row(fs, t, 400000000000ULL + static_cast<std::uint64_t>((t - kNow + 45 * kDay) / 1000) * 3 + rnd() % 1000000));
    }
    for (std::size_t i = 0; i < rows.size(); i += 12) ASSERT_EQ(h::store(db, std::vector<Row>(rows.begin() + static_cast<long>(i), rows.begin() + static_cast<long>(std::min(i + 12, rows.size()))), kNow), 0);
    std::vector<Row> late;
    for (int i = 0; i < 300; ++i) late.push_back(rows[rnd() % rows.size()]); // again, figures changed
    for (Row& r : late) r.sample.free -= rnd() % 5000000;
    for (int i = 0; i < 40; ++i) late.push_back(row(fs, kNow - static_cast<long long>(rnd() % (40 * kDay)) / 1000 * 1000 - 7000, rnd()));
    for (std::size_t i = 0; i < late.size(); i += 17) ASSERT_EQ(h::store(db, std::vector<Row>(late.begin() + static_cast<long>(i), late.begin() + static_cast<long>(std::min(i + 17, late.size()))), kNow), 0);

    const std::pair<long long, long long> windows[] = {
        {kNow - 30 * kDay, kNow},
        {kNow - 30 * kDay + 7 * kHour + 1234, kNow - 3 * kHour},
        {kNow - 44 * kDay, kNow - 20 * kDay}, // most of it thinned
        {kNow - kHour, kNow},
    };
    for (const auto& [since, until] : windows) {
        SCOPED_TRACE(since);
        std::vector<h::Series> raw;
        std::vector<h::Fit> kept;
        h::ReadCost cost;
        ASSERT_EQ(h::read_samples(db, {fs}, since, until, raw), 0);
        ASSERT_EQ(h::read_fit(db, {fs, disk("/none")}, since, until, kNow, kept, &cost), 0);
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_EQ(kept[1].samples, 0);
        const h::Fit want = fit_of(raw[0].samples, kNow);
        EXPECT_EQ(kept[0].samples, want.samples);
        EXPECT_EQ(kept[0].first_ms, want.first_ms);
        EXPECT_EQ(kept[0].last_ms, want.last_ms);
        EXPECT_NEAR(kept[0].st, want.st, 1e-6 * std::max(1.0, std::abs(want.st)));
        EXPECT_NEAR(kept[0].stt, want.stt, 1e-6 * std::max(1.0, want.stt));
        // The ref may differ; the line may not.
        EXPECT_NEAR(slope(kept[0]), slope(want), 1e-6 * std::abs(slope(want)) + 1e-3);
        EXPECT_LT(cost.rows, 2 * 288 + 45);
    }
}
