// The history and the forecast by tables of small synthetic logs, written
// relative to the current time and read as a drive's history; and the
// sample line parser.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "frame/volmeter.h"
#include "report/drive_history.h"
#include "report/history.h"
#include "report/outputs.h"
#include "sim/sim_pc.h"

namespace vm {
namespace {

// Times in these tests are milliseconds, so an hour is 60 * 60 * 1000. It is a long long so that
// products with it are not computed in int.
constexpr long long kHour = 3600000;
constexpr std::uint64_t kSize = 1000000000000ULL; // 1 TB
// The log is written to this place on the simulated PC, and the history has to be read from the
// same place; otherwise each case would look like an empty log.
const std::string kLog = "C:\\TOOLS\\VOLMETER.jsonl";

// Builds a record whose three amounts agree: with 400 GB used of 2 TB and a reserve of 100 GB,
// free is 1,600 GB and avail 1,500 GB. The subtractions are unsigned, so used must not exceed
// size, nor reserve exceed free, or the result wraps to a huge number.
DriveRecord data_drive(std::uint64_t used, std::uint64_t size = kSize, std::uint64_t reserve = 0) {
    DriveRecord r;
    r.letter = 'E';
    r.mount = "/data";
    r.device = "/dev/sde1";
    r.fstype = "ext4";
    r.size = size;
    r.free = size - used;
    r.avail = r.free - reserve;
    return r;
}

// The lines come from the program's own record writer, so these tests also check that what it
// writes can be read back. The line feed ends the record, since the log holds one per line.
std::string line_of(long long t_ms, const DriveRecord& r) { return record_json(r, iso_utc(t_ms)) + "\n"; }

// Any status other than "ok" becomes not_ready; the word itself does not reach the log. The device
// is the same for all mounts, so such samples differ by mount point alone.
std::string sample(long long t_ms, const std::string& mount, std::uint64_t used, const char* status = "ok") {
    DriveRecord r = data_drive(used);
    r.mount = mount;
    if (std::string(status) != "ok") r.status = Filesystem::Status::not_ready;
    return line_of(t_ms, r);
}

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock has to be set before now is read, because each sample time is an offset from
        // now. That makes now noon UTC on 2026-12-20 in each test, and the local-day cases depend
        // on this hour.
        reset_program_state();
        set_platform(pc);
        pc.set_date_time(2026, 12, 20, 12, 0, 0);
        now = pc.unix_time_ms();
    }
    // The forecast of /data, as the drive is now, with the log given.
    Forecast forecast_of(const std::string& log, const DriveRecord& now_drive) {
        // Each call must see its own log and nothing of the one before, as the table below calls
        // this for row after row. An empty text still writes a file, so the "no log" row means an
        // empty one.
        pc.write_file(kLog, log);
        return record_forecast(now_drive, drive_histories({now_drive}, false).front().month);
    }
    // The short form takes the plain drive of 1 TB without a reserve, where free and avail are
    // equal.
    Forecast forecast_of(const std::string& log, std::uint64_t used) { return forecast_of(log, data_drive(used)); }
    // Daily samples of /data from days_back days ago to yesterday.
    std::string daily(int days_back, const std::function<std::uint64_t(int)>& in_use_days_ago) {
        // Written oldest first, with d counting down to 1. Today is left out because the drive as
        // it is now stands for it: daily(10, growing) logs 390 to 399 GB, and the current 400 GB
        // continues the line.
        std::string log;
        for (int d = days_back; d >= 1; --d) log += sample(now - d * kDayMs, "/data", in_use_days_ago(d));
        return log;
    }
    SimPC pc;
    long long now = 0;
};

// Each row is a log plus the bytes in use now. The current drive counts as a further sample: the
// row of three samples within two days logs two, 47 and 24 hours old. In the row with the gap, 375
// and 376 GB and today's 400 GB lie on one line of 1 GB a day, so missing days alone must not bend
// the slope.
TEST_F(HistoryTest, SlopeAndForecastOfSmallLogs) {
    const std::uint64_t base = 400000000000ULL; // 400 GB in use
    const std::uint64_t gb = 1000000000ULL;
    const auto growing = [&](int d) { return base - static_cast<std::uint64_t>(d) * gb; }; // 1 GB a day
    // The other mount stays at 5 GB and is logged at the same times as /data. Samples taken
    // together would swing between 5 and about 395 GB and spoil the slope.
    std::string mixed;
    for (int d = 10; d >= 1; --d) {
        mixed += sample(now - d * kDayMs, "/other", 5 * gb) + sample(now - d * kDayMs, "/data", growing(d));
    }
    // Days 1 to 10, each once, so the samples are the same as in the plain growing row and must
    // give the same slope. The log may not be assumed to be sorted.
    std::string out_of_order;
    for (const int d : {3, 9, 1, 7, 5, 10, 2, 8, 4, 6}) out_of_order += sample(now - d * kDayMs, "/data", growing(d));
    // Half way the filesystem grew from 1 TB to 2 TB, and 5 % of it is kept
    // for root: avail jumps and shrinks, used grows a gigabyte a day.
    std::string resized;
    // From day 6 to day 5 used goes from 394 to 395 GB, while avail goes from 556 to 1,505 GB.
    // Size minus avail would jump too, from 444 to 495 GB, because the reserve doubles with the
    // size. Used without the reserve is the one measure that stays on the line.
    for (int d = 10; d >= 1; --d) {
        const std::uint64_t size = d > 5 ? kSize : 2 * kSize;
        resized += line_of(now - d * kDayMs, data_drive(growing(d), size, size / 20));
    }
    // The disk before: full and then emptied away, under another device.
    std::string new_disk;
    // The old disk grows from 800 to 890 GB by 10 GB a day, then the new one starts at 390 GB.
    // Fitted as one series, the drop of 500 GB would hide the growth; the device name is what
    // separates them.
    for (int d = 20; d >= 11; --d) {
        DriveRecord old = data_drive(kSize - static_cast<std::uint64_t>(d) * 10 * gb);
        old.device = "/dev/sdf1";
        new_disk += line_of(now - d * kDayMs, old);
    }
    new_disk += daily(10, growing);
    // In rows of the kind not_enough the growth is a filler and is not compared.
    struct Case {
        const char* what;
        std::string log;
        std::uint64_t in_use_now;
        Forecast::Kind kind;
        double growth; // bytes a day, when there is enough history
    } cases[] = {
        {"flat", daily(10, [&](int) { return base; }), base, Forecast::Kind::not_filling, 0},
        {"growing a gigabyte a day", daily(10, growing), base, Forecast::Kind::filling, 1e9},
        {"shrinking", daily(10, [&](int d) { return base + static_cast<std::uint64_t>(d) * gb; }), base,
         Forecast::Kind::not_filling, -1e9},
        {"no log", "", base, Forecast::Kind::not_enough, 0},
        {"one sample", sample(now - 5 * kDayMs, "/data", base), base, Forecast::Kind::not_enough, 0},
        {"two samples a minute apart", sample(now - 2 * 60000, "/data", base - gb) + sample(now - 60000 - 1, "/data", base), base,
         Forecast::Kind::not_enough, 0},
        {"three samples within two days", sample(now - 47 * kHour, "/data", base - 2 * gb) + sample(now - kDayMs, "/data", base - gb),
         base, Forecast::Kind::not_enough, 0},
        {"a gap of 20 days", sample(now - 25 * kDayMs, "/data", base - 25 * gb) + sample(now - 24 * kDayMs, "/data", base - 24 * gb),
         base, Forecast::Kind::filling, 1e9},
        {"samples of another mount point mixed in", mixed, base, Forecast::Kind::filling, 1e9},
        {"only another mount point", sample(now - 3 * kDayMs, "/other", base) + sample(now - 2 * kDayMs, "/other", base + gb) +
                                         sample(now - kDayMs, "/other", base + 2 * gb),
         base, Forecast::Kind::not_enough, 0},
        {"damaged lines among them",
         "{\"time\":\"2026-12-1\n" + daily(5, growing) + "not json at all\n" +
             R"({"time":"2026-12-19T12:00:00Z","mount":"/data","status":"ok","avail":1})" "\n" +
             R"({"time":"2026-12-19T12:00:00Z","mount":"/data","status":"ok","size":"1","avail":1})" "\n" +
             daily(3, growing) + sample(now - kHour, "/data", base).substr(0, 60),
         base, Forecast::Kind::filling, 1e9},
        {"a drive not ready in between",
         daily(6, growing) + sample(now - 3 * kDayMs - kHour, "/data", 0, "not ready") + daily(2, growing), base,
         Forecast::Kind::filling, 1e9},
        {"samples older than 30 days left out",
         sample(now - 40 * kDayMs, "/data", 0) + sample(now - 31 * kDayMs, "/data", kSize) + daily(10, growing), base,
         Forecast::Kind::filling, 1e9},
        {"a sample from the future left out", daily(10, growing) + sample(now + 30 * kDayMs, "/data", kSize), base,
         Forecast::Kind::filling, 1e9},
        {"full and growing", daily(10, [&](int d) { return kSize - static_cast<std::uint64_t>(d) * gb; }), kSize,
         Forecast::Kind::full, 1e9},
        {"samples out of time order", out_of_order, base, Forecast::Kind::filling, 1e9},
        {"grown into a larger size with a reserve: used alone counts", resized, base, Forecast::Kind::filling, 1e9},
        {"another disk at the same mount point before", new_disk, base, Forecast::Kind::filling, 1e9},
    };
    for (const auto& c : cases) {
        const Forecast f = forecast_of(c.log, c.in_use_now);
        // Compared as numbers, which makes a mismatch readable. The kind also settles the row
        // where the disk is full while still growing: full comes before filling.
        EXPECT_EQ(static_cast<int>(f.kind), static_cast<int>(c.kind)) << c.what;
        if (c.kind != Forecast::Kind::not_enough) {
            // The tolerance is absolute, 1,000 bytes a day, so it serves the flat row with growth
            // 0 as well as those with 1e9, where it leaves room for rounding in the fit.
            EXPECT_NEAR(f.growth_per_day, c.growth, 1e3) << c.what;
        }
    }
    const Forecast f = forecast_of(daily(10, growing), base);
    EXPECT_NEAR(f.full_in_days, 600.0, 1e-3); // 600 GB free at a gigabyte a day
    // The drive now has 2 TB with 100 GB kept back, so 1,600 GB are free but 1,500 GB can be used.
    // A forecast from free would give 1,600 days. In the table this log met a 1 TB drive without a
    // reserve, and the growth had to be the same.
    const Forecast r = forecast_of(resized, data_drive(base, 2 * kSize, kSize / 10));
    EXPECT_NEAR(r.full_in_days, 1500.0, 1e-3) << "avail now, 1,500 GB, at a gigabyte a day";
}

TEST_F(HistoryTest, ForecastTexts) {
    // The texts are given the time, and their dates count from it. Starting at noon makes
    // fractions matter: 0.7 days end at 04:48 the next day, 0.2 days at 16:48 the same day, and
    // 12.4 days at 21:36 on January 1.
    const long long noon = days_from_civil(2026, 12, 20) * kDayMs + kDayMs / 2;
    // The limit of ten years is 3650 days and belongs to the dated side: 3650 still gets a date,
    // 3650.5 does not. The value 1e300 has to be caught by that limit before it becomes a whole
    // number or a date, as such a conversion is undefined in C++.
    const auto filling = [](double days) {
        Forecast f;
        f.kind = Forecast::Kind::filling;
        f.growth_per_day = 1;
        f.full_in_days = days;
        return f;
    };
    // The first one is left as constructed, so this also fixes the default kind: a Forecast that
    // nobody filled in reads as not enough history.
    Forecast not_enough, flat, full;
    flat.kind = Forecast::Kind::not_filling;
    full.kind = Forecast::Kind::full;
    struct Case {
        Forecast f;
        const char* text;
        const char* short_text;
    } cases[] = {
        {filling(12.4), "full in about 12 days (2027-01-01)", "12 days"},
        {filling(0.7), "full in about 1 day (2026-12-21)", "1 day"},
        {filling(0.2), "full within a day (2026-12-20)", "< 1 day"},
        {filling(3650), "full in about 3650 days (2036-12-17)", "3650 days"},
        {filling(3650.5), "more than 10 years", "> 10 years"},
        {filling(1e300), "more than 10 years", "> 10 years"},
        {not_enough, "not enough history yet", "-"},
        {flat, "not filling", "not filling"},
        {full, "full now", "full"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(forecast_text(c.f, noon), c.text);
        // The short text carries no date and so needs no time; it must still agree with the long
        // one on the rounded number of days.
        EXPECT_EQ(forecast_short_text(c.f), c.short_text);
    }
}

// The last entry of day_used is today and the one before it yesterday. Days are cut at local
// midnight, here 23:00 UTC, so the two samples an hour apart around it fall on different days.
TEST_F(HistoryTest, TheDaysLastSampleStandsForTheDayInLocalDays) {
    MountHistory h = empty_history(now, 60 * 60000); // local time one hour ahead of UTC
    add_sample(h, now - kDayMs + 3 * kHour, 30);     // yesterday 15:00 UTC
    add_sample(h, now - kDayMs + 1 * kHour, 10);     // earlier the same day, read later
    add_sample(h, now - 13 * kHour - 30 * 60000, 5);  // 22:30 UTC the day before: 23:30 local, still yesterday
    add_sample(h, now - 12 * kHour - 30 * 60000, 7);  // 23:30 UTC: 00:30 local, today
    add_sample(h, now - 31 * kDayMs, 99);             // outside the chart
    // The latest sample of yesterday wins with 5, neither the largest (30) nor a sum. With days
    // cut in UTC the 7 would have been yesterday's last, and today would be empty.
    EXPECT_EQ(h.day_used[kHistoryDays - 1], std::optional<std::uint64_t>(5));
    EXPECT_EQ(h.day_used[kHistoryDays], std::optional<std::uint64_t>(7));
    // The sample from 31 days ago has no place in the chart but is still counted.
    EXPECT_EQ(h.samples, 5);
}

// The parser needs no simulated PC, hence no fixture.
TEST(SampleLine, BrokenLinesAreRefusedGoodOnesRead) {
    const std::string good = R"({"time":"2026-12-20T10:00:00Z","letter":"E","mount":"/mnt/caf\u00e9 \ud83d\udcbe \"x\"","status":"ok",)"
                             R"("readonly":false,"size":1000,"free":500,"avail":400,"growth_per_day":-1.5e3,"label":null})";
    SampleLine s;
    ASSERT_TRUE(parse_sample_line(good, s));
    EXPECT_EQ(s.mount, "/mnt/caf\xC3\xA9 \xF0\x9F\x92\xBE \"x\"");
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.size, 1000u);
    EXPECT_EQ(s.avail, 400u);
    EXPECT_EQ(s.time_ms, 1797760800000LL);
    // A status other than ok needs neither size nor avail. Blanks around the object and a carriage
    // return at the end are accepted. The record is used again, so ok has to be set back from true
    // to false.
    ASSERT_TRUE(parse_sample_line(R"( {"time":"2026-12-20T10:00:00Z","mount":"/","status":"timeout","error":""} )" "\r", s));
    EXPECT_FALSE(s.ok);

    // Sizes must be plain whole numbers: no sign, fraction, exponent, quotes or leading zero, and
    // no more than 64 bits hold, which twenty nines exceed. An avail above size would wrap when
    // subtracted. A nested object is refused even under an unknown name, and so is a date like
    // February 30. The control byte stands in its own literal because raw strings do not read \x
    // escapes.
    const char* broken[] = {
        "",
        "not json",
        R"({"time":"2026-12-20T10:00:00Z","mount":"/","status":"ok","size":1000,"avail":4)" "0",
        R"({"time":"2026-12-20T10:00:00Z","mount":"/","status":"ok","size":1000,)",
        R"({"time":"2026-12-20T10:00:00Z","mount":"/","status":"ok","size":1000})",              // avail missing
        R"({"mount":"/","status":"ok","size":1000,"avail":1})",                                  // time missing
        R"({"time":"2026-12-20T10:00:00Z","status":"ok","size":1000,"avail":1})",                // mount missing
        R"({"time":"2026-12-20T10:00:00Z","mount":7,"status":"ok","size":1000,"avail":1})",      // wrong type
        R"({"time":"2026-12-20T10:00:00Z","mount":"/","status":"ok","size":"1000","avail":1})",
        R"({"time":"2026-12-20T10:00:00Z","mount":"/","status":"ok","size":-1000,"avail":1})",
        R"({"time":"2026-12-20T10:00:00Z","mount":"/","status":"ok","size":10.5,"avail":1})",
        R"({"time":"2026-12-20T10:00:00Z","mount":"/","status":"ok","size":1e3,"avail":1})",
        R"({"time":"2026-12-20T10:00:00Z","mount":"/","status":"ok","size":1000,"avail":2000})", // avail above size
        R"({"time":"2026-12-20T10:00:00Z","mount":"/","status":"ok","size":99999999999999999999,"avail":1})",
        R"({"time":"2026-02-30T10:00:00Z","mount":"/","status":"ok","size":1000,"avail":1})",
        R"({"time":"2026-12-20 10:00:00","mount":"/","status":"ok","size":1000,"avail":1})",
        R"({"time":"2026-12-20T10:00:00Z","mount":"/","status":"ok","size":1000,"avail":1,"x":{}})",
        R"({"time":"2026-12-20T10:00:00Z","mount":"/","status":"ok","size":1000,"avail":1} trailing)",
        R"({"time":"2026-12-20T10:00:00Z","mount":"/a)" "\x01" R"(","status":"ok","size":1000,"avail":1})",
        R"({"time":"2026-12-20T10:00:00Z","mount":"/\q","status":"ok","size":1000,"avail":1})",
        R"({"time":"2026-12-20T10:00:00Z","mount":"/","status":"ok","size":01000,"avail":1})",
        "{}",
    };
    // The return value alone is checked; what a refused line leaves in the record is not, so
    // callers should not read it then.
    for (const char* line : broken) EXPECT_FALSE(parse_sample_line(line, s)) << line;
}

} // namespace
} // namespace vm
