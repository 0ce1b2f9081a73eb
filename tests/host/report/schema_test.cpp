// The JSON Schema against the documents the program writes and the ones
// it must never write: every kind of record the program gives (a forecast
// that fills, shrinks, has no history, or meets a full filesystem; a
// filesystem that fails, one that hangs, a name that is not UTF-8, one
// without a letter) passes jsonschema, and each broken document, the
// program's own with one thing wrong, is refused.
#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "report_support.h"

using namespace vmtest;

namespace {

// A sample log line of mount with in_use of its size, days ago.
std::string sample(const std::string& mount, unsigned long long size, unsigned long long in_use, int days_ago) {
    // The subtraction is unsigned, so in_use must not exceed size or it wraps to a huge figure.
    // The same value serves as free and avail, which fits the reserve of 0 below.
    const std::string avail = std::to_string(size - in_use);
    // The mount goes into the JSON unescaped, so it must hold no quote or backslash. The closing
    // newline lets callers build a log by joining samples.
    return "{\"time\":\"" + iso(std::time(nullptr) - days_ago * 86400LL) + "\",\"letter\":\"C\",\"mount\":\"" + mount +
           "\",\"device\":\"tmpfs\",\"fstype\":\"tmpfs\",\"label\":\"\",\"readonly\":false,\"status\":\"ok\",\"size\":" +
           std::to_string(size) + ",\"free\":" + avail + ",\"avail\":" + avail + ",\"used\":" + std::to_string(in_use) +
           ",\"reserved\":0,\"files\":100,\"files_free\":90}\n";
}

// One thing wrong in the program's own document.
struct Broken {
    // Also the key of the case: it travels to the checker and is expected back in the answer, so
    // it must hold no tab or newline.
    const char* why;
    std::string change; // json_check.py's changes: record, set, drop, top
    // False marks a change that leaves the document valid. Such cases sit next to the refused ones
    // and catch a schema that is too strict.
    bool refused = true;
};

} // namespace

// The stages build on each other: mounts and their df figures, a made-up history that ends at
// those figures, the program's runs, the check that its own output passes, and last the broken
// variants of that output. The ASSERTs stop the test where later stages would have nothing sound
// to work on.
TEST(Schema, TakesWhatTheProgramWritesAndRefusesEachBrokenDocument) {
    NEED_NAMESPACE();
    NEED_PROGRAM("/usr/bin/python3");
    FuseServers fuse;
    // A lone E9 byte opens a multi-byte sequence in UTF-8 that nothing here completes, so the name
    // is not valid UTF-8.
    const std::string odd = "/mnt/rs/caf\xE9";
    ASSERT_TRUE(mount_tmpfs("/mnt/rs/grow", "100m") && mount_tmpfs("/mnt/rs/shrink", "100m") &&
                mount_tmpfs("/mnt/rs/new", "8m") && mount_tmpfs("/mnt/rs/full", "4m") && mount_tmpfs(odd, "4m"));
    ASSERT_TRUE(fuse.add("/mnt/rs/eio", "eio") && fuse.add("/mnt/rs/hang", "hang"));
    // Half of the 100 MiB. The history below can take off up to 20 MiB without going under 0, and
    // the 50 MiB left at 1 MiB a day fill in about 50 days, well inside ten years.
    write_text("/mnt/rs/grow/data", std::string(50 << 20, 'x'));
    write_text("/mnt/rs/shrink/data", std::string(20 << 20, 'x'));
    write_text("/mnt/rs/full/data", std::string(5 << 20, 'x')); // more than it holds: full
    // Read after the files are written, so that the history leads up to what the program will
    // measure itself.
    DfFigures grow, shrink, full;
    ASSERT_TRUE(df_figures("/mnt/rs/grow", grow) && df_figures("/mnt/rs/shrink", shrink) && df_figures("/mnt/rs/full", full));
    ASSERT_EQ(full.avail, 0u);

    // Twenty days of history: one filesystem grows by a MiB a day, one
    // shrinks by as much, and the full one grew by 6 bytes in 20 days, a
    // pace the records show as 0 bytes a day.
    Installed app;
    std::string log;
    // Counting down puts the oldest sample first. Day 0 is left out: the present figure comes from
    // the run.
    for (int d = 20; d >= 1; --d) {
        // For d = 20 this is 50 - 20 = 30 MiB in use, for d = 1 it is 49 MiB.
        log += sample("/mnt/rs/grow", grow.size, grow.used - static_cast<unsigned long long>(d) * (1 << 20), d);
        log += sample("/mnt/rs/shrink", shrink.size, shrink.used + static_cast<unsigned long long>(d) * (1 << 20), d);
    }
    // 6 bytes short of full 20 days ago, 3 short 10 days ago and full now: 0.3 bytes a day, which
    // rounds to 0.
    log += sample("/mnt/rs/full", full.size, full.size - 6, 20) + sample("/mnt/rs/full", full.size, full.size - 3, 10);
    write_text(app.log(), log);

    const std::string drives =
        "C=/mnt/rs/grow;D=/mnt/rs/shrink;E=/mnt/rs/new;F=/mnt/rs/full;G=/mnt/rs/eio;H=/mnt/rs/hang;I=" + odd;
    // The hung drive uses up the 300 ms deadline. Neither it nor the failing one changes the exit
    // code of --json.
    const Outcome j = app.run({"--json"}, drives, 300);
    ASSERT_EQ(j.exit_code, 0) << j.err;
    // The checker takes file paths. This copy is also the base that every broken case alters.
    write_text(app.dir + "/doc.json", j.out);
    // A filesystem that a path names and that has no letter (a tmpfs outside /mnt).
    TempDir unlettered;
    // The drives string of the next run is empty, so the filesystem is reached by its path alone.
    ASSERT_TRUE(mount_tmpfs(unlettered.path + "/t", "4m"));
    const Outcome u = app.run({"--json", unlettered.path + "/t"}, "", 300);
    ASSERT_EQ(u.exit_code, 0) << u.err;
    ASSERT_NE(u.out.find("\"letter\":null"), std::string::npos) << u.out;
    write_text(app.dir + "/unlettered.json", u.out);
    // And the sample log that stores write.
    const Outcome a = app.run({"/A"}, drives, 300);
    EXPECT_EQ(a.exit_code, 3) << "stored, with the hung drive left out: " << a.err;

    std::vector<std::string> lines;
    std::string error;
    EXPECT_TRUE(json_check({"document", app.dir + "/doc.json"}, lines, error)) << error << j.out;
    EXPECT_TRUE(json_check({"document", app.dir + "/unlettered.json"}, lines, error)) << error << u.out;
    EXPECT_TRUE(json_check({"samples", app.log()}, lines, error)) << error << read_text(app.log());
    // Each kind of record is there to be broken.
    for (const char* part : {R"("growth_per_day":1048576,"full_in_days":)", R"("growth_per_day":-1048576,"full_in_days":null)",
                             R"("growth_per_day":null,"full_in_days":null)", R"("status":"not ready","error":"Input/output error")",
                             R"("status":"timeout","error":"")", "caf\xEF\xBF\xBD"}) {
        // The table's selectors need these records: without a failed or hung one, its cases would
        // have nothing to alter. EF BF BD is the replacement character in UTF-8, here in place of
        // the E9 byte. An EXPECT lets one run name all the missing parts.
        EXPECT_NE(j.out.find(part), std::string::npos) << part << "\n" << j.out;
    }

    // These selectors pick a record by the value of a field: the healthy growing filesystem, the
    // one that gives an I/O error and the one that hangs.
    const std::string grows = R"({"mount": "/mnt/rs/grow"})";
    const std::string failed = R"({"status": "not ready"})";
    const std::string hung = R"({"status": "timeout"})";
    // The strings are raw, so a backslash reaches the JSON parser as written: "C:\\" there means
    // C:\. The limits are tried from both sides where it matters: 2100 divides by 100 but not by
    // 400 and has no February 29, while 2000 and 2028 have one, and 18446744073709551615 is the
    // largest 64-bit unsigned number.
    const std::vector<Broken> table = {
        {"a not-ready record with figures", R"({"record": )" + failed +
             R"(, "set": {"size": 1000, "free": 0, "avail": 0, "used": 1000, "reserved": 0, "files": 0, "files_free": 0}})"},
        {"a not-ready record with a reserve alone", R"({"record": )" + failed + R"(, "set": {"reserved": 0}})"},
        {"a timed-out record with free inodes", R"({"record": )" + hung + R"(, "set": {"files_free": 0}})"},
        {"a timed-out record with a forecast", R"({"record": )" + hung + R"(, "set": {"growth_per_day": null, "full_in_days": null}})"},
        {"a not-ready record without its reason", R"({"record": )" + failed + R"(, "set": {"error": ""}})"},
        {"an ok record with an error", R"({"record": )" + grows + R"(, "set": {"error": ""}})"},
        {"an ok record without growth_per_day", R"({"record": )" + grows + R"(, "drop": ["growth_per_day"]})"},
        {"an ok record without full_in_days", R"({"record": )" + grows + R"(, "drop": ["full_in_days"]})"},
        {"an ok record without a figure", R"({"record": )" + grows + R"(, "drop": ["reserved"]})"},
        {"full_in_days without a growth", R"({"record": )" + grows + R"(, "set": {"growth_per_day": null}})"},
        {"full_in_days with a growth of 0", R"({"record": )" + grows + R"(, "set": {"growth_per_day": 0}})"},
        {"full_in_days while shrinking", R"({"record": )" + grows + R"(, "set": {"growth_per_day": -1048576}})"},
        {"full_in_days below 0", R"({"record": )" + grows + R"(, "set": {"full_in_days": -1.0}})"},
        {"full_in_days beyond ten years", R"({"record": )" + grows + R"(, "set": {"full_in_days": 4000.0}})"},
        {"a growth with a fraction", R"({"record": )" + grows + R"(, "set": {"growth_per_day": 1048576.5}})"},
        {"an empty mount point", R"({"record": )" + grows + R"(, "set": {"mount": ""}})"},
        {"a relative mount point", R"({"record": )" + grows + R"(, "set": {"mount": "mnt/rs/grow"}})"},
        {"a mount point relative to a drive", R"({"record": )" + grows + R"(, "set": {"mount": "C:data"}})"},
        {"a Windows drive's root", R"({"record": )" + grows + R"(, "set": {"mount": "C:\\"}})", false},
        {"mount_hex beside a name in UTF-8", R"({"record": )" + grows + R"(, "set": {"mount_hex": "2f6d6e74"}})"},
        {"mount_hex that is not hex", R"({"record": {"letter": "I"}, "set": {"mount_hex": "2f6d6e74zz"}})"},
        {"mount_hex beside a name that lost bytes", R"({"record": {"letter": "I"}, "set": {"mount_hex": "2f6d6e742f72732f636166e9"}})",
         false},
        {"a lower-case letter", R"({"record": )" + grows + R"(, "set": {"letter": "c"}})"},
        {"two letters", R"({"record": )" + grows + R"(, "set": {"letter": "CD"}})"},
        {"a field of no record", R"({"record": )" + grows + R"(, "set": {"inodes": 100}})"},
        {"size: 1000.0", R"({"record": )" + grows + R"(, "set": {"size": 1000.0}})"},
        {"size: 1e3", R"({"record": )" + grows + R"(, "set": {"size": 1e3}})"},
        {"a size below 0", R"({"record": )" + grows + R"(, "set": {"size": -1}})"},
        {"a size as text", R"({"record": )" + grows + R"(, "set": {"size": "1000"}})"},
        {"the largest size there is", R"({"record": )" + grows + R"(, "set": {"size": 18446744073709551615}})", false},
        {"a 13th month", R"({"top": {"time": "2026-13-01T10:00:00Z"}})"},
        {"February 30", R"({"top": {"time": "2026-02-30T10:00:00Z"}})"},
        {"February 29 of 2027", R"({"top": {"time": "2027-02-29T10:00:00Z"}})"},
        {"February 29 of 2100", R"({"top": {"time": "2100-02-29T10:00:00Z"}})"},
        {"February 29 of 2028", R"({"top": {"time": "2028-02-29T10:00:00Z"}})", false},
        {"February 29 of 2000", R"({"top": {"time": "2000-02-29T10:00:00Z"}})", false},
        {"April 31", R"({"top": {"time": "2026-04-31T10:00:00Z"}})"},
        {"hour 24", R"({"top": {"time": "2026-12-20T24:00:00Z"}})"},
        {"minute 60", R"({"top": {"time": "2026-12-20T10:60:00Z"}})"},
        {"a time not in UTC", R"({"top": {"time": "2026-12-20T10:00:00+01:00"}})"},
        {"digits that are not ASCII", R"({"top": {"time": "\u0662026-12-20T10:00:00Z"}})"},
        {"another layout", R"({"top": {"schema": 2}})"},
        {"a field of no document", R"({"top": {"hostname": "x"}})"},
    };
    std::string cases;
    // One case a line, the name and its change parted by a tab.
    for (const Broken& b : table) cases += std::string(b.why) + "\t" + b.change + "\n";
    write_text(app.dir + "/cases.txt", cases);
    ASSERT_TRUE(json_check({"broken", app.dir + "/doc.json", app.dir + "/cases.txt"}, lines, error)) << error;
    // One answer per case, in the table's order. The loop indexes both by i, so a differing count
    // has to stop the test here.
    ASSERT_EQ(lines.size(), table.size()) << error;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // For example "refused", a tab, then "April 31".
        const std::string want = std::string(table[i].refused ? "refused" : "accepted") + "\t" + table[i].why;
        std::printf("%-44s %s\n", table[i].why, lines[i].substr(0, lines[i].find('\t')).c_str());
        // Only the start is compared, since the checker may add more after the name. A shorter
        // line simply differs.
        EXPECT_EQ(lines[i].substr(0, want.size()), want) << lines[i];
    }
}
