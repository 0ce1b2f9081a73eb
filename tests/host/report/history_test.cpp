// The history on the real host: a synthetic sample log beside the program,
// written relative to now, taken into the history and read by F6 in a real
// terminal, by --json, --csv, --prometheus and --check --days.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "report_support.h"

using namespace vmtest;

namespace {

// A tmpfs of 100 MiB with 50 MiB in use, and a log in which its use grew
// by 1 MiB a day over the last 20 days: full in about 50 days.
struct GrowingDrive {
    std::string mount = "/mnt/rh/c";
    bool ready = false;
    // old_bytes: samples of a year ago first, so that the log is long.
    GrowingDrive(const Installed& app, std::size_t old_bytes = 0) {
        ready = mount_tmpfs(mount, "100m");
        write_text(mount + "/data", std::string(50 << 20, 'x'));
        DfFigures df;
        ready = ready && df_figures(mount, df);
        const long long now = std::time(nullptr);
        std::string log;
        while (log.size() < old_bytes) {
            log += "{\"time\":\"" + iso(now - 400 * 86400LL) + "\",\"letter\":\"C\",\"mount\":\"" + mount +
                   "\",\"device\":\"tmpfs\",\"fstype\":\"tmpfs\",\"label\":\"\",\"readonly\":false,\"status\":\"ok\",\"size\":1,"
                   "\"free\":1,\"avail\":1,\"used\":0,\"reserved\":0,\"files\":0,\"files_free\":0}\n";
        }
        log += "a damaged line\n";
        for (int d = 20; d >= 1; --d) {
            const unsigned long long in_use = df.used - static_cast<unsigned long long>(d) * (1 << 20);
            log += "{\"time\":\"" + iso(now - d * 86400LL) + "\",\"letter\":\"C\",\"mount\":\"" + mount +
                   "\",\"device\":\"tmpfs\",\"fstype\":\"tmpfs\",\"label\":\"\",\"readonly\":false,\"status\":\"ok\",\"size\":" +
                   std::to_string(df.size) + ",\"free\":" + std::to_string(df.size - in_use) + ",\"avail\":" +
                   std::to_string(df.size - in_use) + ",\"used\":" + std::to_string(in_use) +
                   ",\"reserved\":0,\"files\":100,\"files_free\":90}\n";
        }
        write_text(app.log(), log);
    }
};

} // namespace

TEST(History, F6InATerminalShowsTheChartAndTheForecast) {
    NEED_NAMESPACE();
    Installed app;
    GrowingDrive drive(app);
    ASSERT_TRUE(drive.ready);
    const std::string command = "env VOLMETER_DRIVES=" + shell_quote("C=" + drive.mount) + " PATH=" +
                                shell_quote(app.dir + ":/usr/bin:/bin") + " " + shell_quote(app.exe);
    Tmux t(command);
    ASSERT_TRUE(t.wait_for("DRIVE C", 5)) << t.screen();
    const std::string before = t.screen();
    t.keys("F6");
    ASSERT_TRUE(t.wait_for("History of DRIVE C:", 3)) << t.screen();
    const std::string window = t.screen();
    EXPECT_NE(window.find("Mount point   /mnt/rh/c"), std::string::npos) << window;
    EXPECT_NE(window.find("Growth per day  +1.0 MB"), std::string::npos) << window; // 1 MiB a day
    EXPECT_NE(window.find("Forecast        full in about 50 days ("), std::string::npos) << window;
    EXPECT_NE(window.find("█ █ █"), std::string::npos) << window;
    EXPECT_NE(window.find("today"), std::string::npos) << window;
    t.keys("F1");
    EXPECT_TRUE(t.wait_for("History and forecast (F6)", 3)) << t.screen();
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("Growth per day", 3)) << t.screen();
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("History of DRIVE", 3, false)) << t.screen();
    EXPECT_EQ(t.screen(), before);
    t.keys("Escape");
    EXPECT_TRUE(t.wait_dead(3));
}

TEST(History, JsonAndCheckCarryTheForecast) {
    NEED_NAMESPACE();
    Installed app;
    GrowingDrive drive(app);
    ASSERT_TRUE(drive.ready);
    const Outcome j = app.run({"--json"}, "C=" + drive.mount);
    ASSERT_EQ(j.exit_code, 0) << j.err;
    EXPECT_NE(j.out.find(R"("growth_per_day":1048576,"full_in_days":50.)"), std::string::npos) << j.out;
    const Outcome c = app.run({"--csv"}, "C=" + drive.mount);
    EXPECT_NE(c.out.find(",1048576,50."), std::string::npos) << c.out;

    EXPECT_EQ(app.run({"--check", "--days", "30"}, "C=" + drive.mount).exit_code, 0);
    const Outcome w = app.run({"--check", "--days", "60"}, "C=" + drive.mount);
    EXPECT_EQ(w.exit_code, 1) << w.out;
    EXPECT_TRUE(w.out.starts_with("VOLMETER WARNING - " + drive.mount + " full in about 50 days (warn 60) |")) << w.out;

    // The textfile carries the forecast too, and promtool takes it.
    const std::string prom = app.dir + "/volmeter.prom";
    ASSERT_EQ(app.run({"--prometheus", prom}, "C=" + drive.mount).exit_code, 0);
    const std::string text = read_text(prom);
    EXPECT_NE(text.find("volmeter_filesystem_growth_bytes_per_day{mountpoint=\"/mnt/rh/c\",device=\"tmpfs\","
                        "fstype=\"tmpfs\"} 1048576\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("volmeter_filesystem_full_in_seconds{mountpoint=\"/mnt/rh/c\""), std::string::npos) << text;
    if (exists("/usr/bin/promtool")) {
        const Outcome p = run({"/bin/sh", "-c", "/usr/bin/promtool check metrics < " + shell_quote(prom)}, {}, 20);
        EXPECT_EQ(p.exit_code, 0) << p.out << p.err;
        EXPECT_EQ(p.out + p.err, "") << "promtool has remarks";
    }
}

// A log of years of samples is larger than any file the program holds
// whole: the history takes it a piece at a time, and keeps what is young
// enough.
TEST(History, ALogOfManyMegabytesIsTakenIntoTheHistory) {
    NEED_NAMESPACE();
    Installed app;
    GrowingDrive drive(app, 12u << 20);
    ASSERT_TRUE(drive.ready);
    const Outcome j = app.run({"--json"}, "C=" + drive.mount);
    ASSERT_EQ(j.exit_code, 0) << j.err;
    EXPECT_NE(j.out.find(R"("growth_per_day":1048576,"full_in_days":50.)"), std::string::npos) << j.out;
}
