// The history as the program keeps it, on real filesystems in a private
// mount namespace: stores of several runs at once, a database missing,
// damaged or behind its journal, the journal rotated, a disk replaced at
// the same mount point, and mount points that are not UTF-8.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "report_support.h"

using namespace vmtest;
namespace fs = std::filesystem;

namespace {

// A line of the sample log for a filesystem as --json names it, with
// used bytes at a time.
std::string line(long long unix_s, const std::string& mount, const std::string& device, const std::string& uuid,
                 unsigned long long size, unsigned long long used) {
    std::string l = "{\"time\":\"" + iso(unix_s) + "\",\"letter\":\"C\",\"mount\":\"" + mount + "\",\"device\":\"" + device + "\"";
    if (!uuid.empty()) l += ",\"uuid\":\"" + uuid + "\"";
    l += ",\"fstype\":\"ext4\",\"label\":\"\",\"readonly\":false,\"status\":\"ok\",\"size\":" + std::to_string(size) +
         ",\"free\":" + std::to_string(size - used) + ",\"avail\":" + std::to_string(size - used) +
         ",\"used\":" + std::to_string(used) + ",\"reserved\":0,\"files\":10,\"files_free\":5}\n";
    return l;
}

// The value of a field of the first record of --json that has it.
std::string field(const std::string& json, const std::string& name) {
    const std::size_t at = json.find("\"" + name + "\":");
    if (at == std::string::npos) return {};
    std::size_t from = at + name.size() + 3, to = from;
    if (json[from] == '"') to = json.find('"', ++from);
    else to = json.find_first_of(",}", from);
    return json.substr(from, to - from);
}

// The times of every sample --history gives.
std::set<std::string> history_times(const std::string& out) {
    std::set<std::string> times;
    for (const std::string& l : lines_of(out)) times.insert(field(l, "time"));
    return times;
}

// The helper that took the last store's lines may still be at it when the
// program has ended: the history is asked once more until it has them.
Outcome history_with(const Installed& app, const std::vector<std::string>& args, const std::string& drives,
                     std::size_t samples) {
    Outcome o;
    for (int i = 0; i < 50; ++i) {
        o = app.run(args, drives);
        if (lines_of(o.out).size() >= samples) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return o;
}

} // namespace

// Eight batch stores and an F3 at the same moment: every store lands whole
// in the store file and the journal, and the database has every sample.
TEST(HistoryStore, StoresOfSeveralRunsAtOnceAreAllKept) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/hc/c", "16m"));
    Installed app;
    const std::string drives = "C=/mnt/hc/c";
    Tmux t("env VOLMETER_DRIVES=" + drives + " PATH=" + shell_quote(app.dir + ":/usr/bin:/bin") + " " + shell_quote(app.exe));
    ASSERT_TRUE(t.wait_for("DRIVE C", 5)) << t.screen();
    std::string batch;
    for (int i = 0; i < 8; ++i) batch += "VOLMETER_DRIVES=" + drives + " " + shell_quote(app.exe) + " /A </dev/null & ";
    t.keys("F3");
    ASSERT_TRUE(sh(batch + "wait"));
    ASSERT_TRUE(t.wait_for("Screen data appended to", 5)) << t.screen();
    t.keys("Escape");
    t.keys("Escape");
    ASSERT_TRUE(t.wait_dead(5));
    EXPECT_EQ(fs::file_size(app.store()), 9u * 24u * 81u);
    const std::vector<std::string> journal = lines_of(read_text(app.log()));
    ASSERT_EQ(journal.size(), 9u);
    std::set<std::string> times;
    for (const std::string& l : journal) times.insert(field(l, "time"));
    // Stores of the same second are one sample, as in the journal's reading.
    const Outcome h = history_with(app, {"--history"}, drives, times.size());
    EXPECT_EQ(h.exit_code, 0) << h.err;
    EXPECT_EQ(history_times(h.out), times) << h.out;
}

// The journal is the record: a database that is missing, damaged or behind
// is made good from it, and says so when it was damaged; a rotated journal
// (renamed, or copied and cut) loses nothing.
TEST(HistoryStore, TheDatabaseIsMadeGoodFromTheJournal) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/hr/c", "100m"));
    write_text("/mnt/hr/c/data", std::string(50 << 20, 'x'));
    DfFigures df;
    ASSERT_TRUE(df_figures("/mnt/hr/c", df));
    Installed app;
    const std::string drives = "C=/mnt/hr/c";
    // 1 MiB more a day over 20 days.
    const long long now = std::time(nullptr);
    std::string log;
    for (int d = 20; d >= 1; --d) log += line(now - d * 86400LL, "/mnt/hr/c", "tmpfs", "", df.size, df.used - static_cast<unsigned long long>(d) * (1 << 20));
    write_text(app.log(), log);
    const std::string forecast = R"("growth_per_day":1048576,"full_in_days":)";
    const auto json = [&] { return app.run({"--json"}, drives); };

    Outcome o = json();
    ASSERT_EQ(o.exit_code, 0) << o.err;
    EXPECT_NE(o.out.find(forecast), std::string::npos) << "made from the journal:\n" << o.out;
    ASSERT_TRUE(exists(app.dir + "/VOLMETER.db"));

    for (const char* end : {"", "-wal", "-shm"}) fs::remove(app.dir + "/VOLMETER.db" + end);
    o = json();
    EXPECT_NE(o.out.find(forecast), std::string::npos) << "missing:\n" << o.out;

    write_text(app.dir + "/VOLMETER.db", "these are not the pages of a database\n");
    for (const char* end : {"-wal", "-shm"}) fs::remove(app.dir + "/VOLMETER.db" + end);
    o = json();
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_NE(o.out.find(forecast), std::string::npos) << "damaged:\n" << o.out;
    EXPECT_NE(o.err.find("the history " + app.dir + "/VOLMETER.db was damaged: kept as " + app.dir +
                         "/VOLMETER.db.damaged, and made again from " + app.log()),
              std::string::npos)
        << o.err;
    EXPECT_EQ(read_text(app.dir + "/VOLMETER.db.damaged"), "these are not the pages of a database\n");

    // Lines a script appended: taken at the next read.
    {
        std::ofstream out(app.log(), std::ios::binary | std::ios::app);
        out << line(now - 3600, "/mnt/hr/c", "tmpfs", "", df.size, df.used);
    }
    o = app.run({"--history"}, drives);
    EXPECT_EQ(lines_of(o.out).size(), 21u) << o.out;
    EXPECT_NE(o.out.find(iso(now - 3600)), std::string::npos) << "behind:\n" << o.out;

    // Rotated by renaming, a store makes a new journal; then copied and cut.
    fs::rename(app.log(), app.log() + ".1");
    ASSERT_EQ(app.run({"/A"}, drives).exit_code, 0);
    o = history_with(app, {"--history"}, drives, 22);
    EXPECT_EQ(lines_of(o.out).size(), 22u) << "renamed:\n" << o.out;
    fs::copy_file(app.log(), app.log() + ".1", fs::copy_options::overwrite_existing);
    fs::resize_file(app.log(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(app.run({"/A"}, drives).exit_code, 0);
    o = history_with(app, {"--history"}, drives, 23);
    EXPECT_EQ(lines_of(o.out).size(), 23u) << "copied and cut:\n" << o.out;
    o = json();
    EXPECT_NE(o.out.find(R"("growth_per_day":)"), std::string::npos) << o.out;
}

// A new disk at the same mount point is a new filesystem: the forecast
// follows the disk there now, and --history shows both, the old one first.
// The loop device may well have the same name: the UUID tells them apart.
TEST(HistoryStore, ADiskReplacedAtTheSameMountPointStartsANewHistory) {
    NEED_NAMESPACE();
    const std::string point = "/mnt/rp/d";
    ASSERT_TRUE(mount_tmpfs("/mnt/rp", "200m"));
    Installed app;
    const std::string drives = "C=" + point;
    struct Disk {
        std::string device, uuid;
        unsigned long long size = 0, used = 0;
    };
    const auto mounted = [&](const char* image, const char* label, Disk& d) {
        if (!mount_ext4(std::string("/mnt/rp/") + image, point, 64, label)) return false;
        write_text(point + "/data", std::string(20 << 20, 'x'));
        const Outcome j = app.run({"--json"}, drives);
        d.device = field(j.out, "device");
        d.uuid = field(j.out, "uuid");
        d.size = std::stoull(field(j.out, "size"));
        d.used = std::stoull(field(j.out, "used"));
        return !d.uuid.empty();
    };
    Disk old_disk, new_disk;
    if (!mounted("old.img", "OLD", old_disk)) GTEST_SKIP() << "no loop-mounted ext4 or no UUID from the kernel";
    ASSERT_EQ(umount2(point.c_str(), 0), 0);
    ASSERT_TRUE(mounted("new.img", "NEW", new_disk));
    ASSERT_NE(old_disk.uuid, new_disk.uuid);

    // The old disk filled up over 20 days to nearly full; the new one has
    // grown by 100 KiB a day over the 10 days since it came.
    const long long now = std::time(nullptr);
    std::string log;
    for (int d = 30; d > 10; --d) {
        log += line(now - d * 86400LL, point, old_disk.device, old_disk.uuid, old_disk.size,
                    old_disk.size - static_cast<unsigned long long>(d - 10) * (1 << 20));
    }
    for (int d = 10; d >= 1; --d) {
        log += line(now - d * 86400LL, point, new_disk.device, new_disk.uuid, new_disk.size,
                    new_disk.used - static_cast<unsigned long long>(d) * 102400);
    }
    write_text(app.log(), log);
    const Outcome j = app.run({"--json"}, drives);
    ASSERT_EQ(j.exit_code, 0) << j.err;
    std::printf("the new disk's forecast: %s\n", j.out.substr(j.out.find("\"growth_per_day\"")).c_str());
    EXPECT_EQ(field(j.out, "growth_per_day"), "102400") << j.out;
    const double full_in = std::stod(field(j.out, "full_in_days"));
    const double avail = std::stod(field(j.out, "avail"));
    EXPECT_NEAR(full_in, avail / 102400.0, 0.1) << j.out;

    const Outcome h = app.run({"--history", point}, drives);
    const std::vector<std::string> lines = lines_of(h.out);
    ASSERT_EQ(lines.size(), 30u) << h.out;
    // What a history of the mount point alone would have said: the line
    // through both disks' samples.
    double n = 0, st = 0, sy = 0, stt = 0, sty = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double t = i < 20 ? -30.0 + static_cast<double>(i) : -10.0 + static_cast<double>(i - 20);
        const double y = std::stod(field(lines[i], "used"));
        n += 1;
        st += t;
        sy += y;
        stt += t * t;
        sty += t * y;
    }
    std::printf("the mount point's samples of both disks would give %.0f bytes a day\n", (n * sty - st * sy) / (n * stt - st * st));
    EXPECT_EQ(field(lines.front(), "uuid"), old_disk.uuid);
    EXPECT_EQ(field(lines.back(), "uuid"), new_disk.uuid);
    umount2(point.c_str(), MNT_DETACH);
}

// Two mount points that differ only in bytes that are not UTF-8 come out
// alike in the text fields; mount_hex tells them apart, and each keeps a
// history of its own.
TEST(HistoryStore, MountPointsThatAreNotUtf8KeepHistoriesOfTheirOwn) {
    NEED_NAMESPACE();
    const std::string fd = "/mnt/nu/bad\xfd\xfe", ff = "/mnt/nu/bad\xff\xfe";
    ASSERT_TRUE(mount_tmpfs(fd, "8m"));
    ASSERT_TRUE(mount_tmpfs(ff, "16m"));
    Installed app;
    const std::string drives = "C=" + fd + ";D=" + ff;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(app.run({"/A", "C-D"}, drives).exit_code, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    const Outcome j = app.run({"--json", "C-D"}, drives);
    EXPECT_NE(j.out.find(R"("mount_hex":"2f6d6e742f6e752f626164fdfe")"), std::string::npos) << j.out;
    EXPECT_NE(j.out.find(R"("mount_hex":"2f6d6e742f6e752f626164fffe")"), std::string::npos) << j.out;
    for (const auto& [mount, hex, size] : {std::tuple{fd, "2f6d6e742f6e752f626164fdfe", "8388608"},
                                          std::tuple{ff, "2f6d6e742f6e752f626164fffe", "16777216"}}) {
        const Outcome h = history_with(app, {"--history", mount}, drives, 2);
        const std::vector<std::string> lines = lines_of(h.out);
        ASSERT_EQ(lines.size(), 2u) << h.out << h.err;
        for (const std::string& l : lines) {
            EXPECT_EQ(field(l, "mount_hex"), hex) << l;
            EXPECT_EQ(field(l, "size"), size) << l;
        }
    }
}

// A monitoring user reads root's history from a state folder they share
// (--state): the database is read as it is, though that user may not
// write it, even when the journal has a line it lacks.
TEST(HistoryStore, AnotherUserReadsRootsHistoryWithoutWritingIt) {
    NEED_NAMESPACE();
    if (!exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is missing (util-linux)";
    ASSERT_TRUE(mount_tmpfs("/mnt/ho", "16m"));
    ASSERT_TRUE(mount_tmpfs("/mnt/ho/c", "16m"));
    const std::string state = "/mnt/ho/state";
    fs::create_directories(state);
    Installed app;
    const std::string drives = "C=/mnt/ho/c";
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(app.run({"/A", "--state", state}, drives).exit_code, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    ASSERT_EQ(lines_of(history_with(app, {"--history", "--state", state}, drives, 2).out).size(), 2u);
    {
        std::ofstream out(state + "/VOLMETER.jsonl", std::ios::binary | std::ios::app);
        out << line(std::time(nullptr) - 3600, "/mnt/ho/c", "tmpfs", "", 16777216, 0);
    }
    const Outcome o = run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", app.exe, "--history",
                           "--state", state},
                          {{"VOLMETER_DRIVES", drives}}, 20);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(lines_of(o.out).size(), 2u) << o.out << o.err;
    EXPECT_EQ(o.err, "");
}
