// The fleet against the real thing: a Prometheus on 127.0.0.1 scraping
// three node_exporters, each in its own pid, mount and host-name namespace
// with loop-mounted ext4 images of known sizes, a tmpfs under /mnt (which
// counts) and one outside it (which does not), and a fourth target that
// never answers. One exporter also serves volmeter's own textfile metrics.
// The tests run in order on the one fleet: the last one stops an exporter.
#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "fleet_support.h"
#include "host/fleet/fleet.h"
#include "host/linux/drives/mounts.h"
#include "report/history.h"
#include "report/outputs.h"
#include "report/record.h"
#include "support.h"

using namespace vmtest;

namespace {

const char* kPrometheus = "/usr/bin/prometheus";
const char* kNodeExporter = "/usr/bin/prometheus-node-exporter";

struct Disk {
    std::string dir; // below /mnt/fleet-X
    int size_mb;
    std::string label;
};

// One exporter and what it is expected to show. The port, and with it instance(), is only valid
// after start_exporter has set it. The unique_ptr makes the type movable but not copyable.
struct Exporter {
    std::string name;     // "a": /mnt/fleet-a
    std::string nodename; // empty: no uname collector, the host is then its instance
    std::vector<Disk> disks;
    bool volmeter_textfile = false;
    int port = 0;
    std::unique_ptr<Process> process; // unshare, whose child is the exporter
    std::string instance() const { return "127.0.0.1:" + std::to_string(port); }
    std::string host() const { return nodename.empty() ? instance() : nodename; }
    std::string mnt() const { return "/mnt/fleet-" + name; }
    // unshare ignores SIGTERM while it waits: the exporter is ended first.
    void stop() {
        if (!process) return;
        // The exporter is the direct child of unshare because the script ends in exec. Once it has
        // gone, unshare's wait returns, and process->stop() only has to reap unshare instead of
        // waiting out its 5 s.
        for (const int pid : children_of(process->pid())) kill(pid, SIGTERM);
        process->stop();
    }
};

// The filesystems the tests made, not the machine's own (which every
// exporter sees too, and which change while we look).
const char* kOurs = "^/(mnt/fleet-|media/fleet-)";

// The state shared by the suite: set_up_fleet fills it once and TearDownTestSuite takes it down.
// The tests read it, and the last one also stops an exporter in it.
std::vector<Exporter> g_exporters;
std::unique_ptr<Process> g_prometheus;
std::unique_ptr<TempDir> g_work;
std::string g_url;      // the server's base URL
std::string g_skip;     // why the fleet could not be set up
int g_dead_port = 0;    // a target that never answers

bool wait_until(const std::function<bool()>& done, double seconds) {
    const auto t0 = Clock::now();
    while (since(t0) < seconds) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Asked once more after the deadline, so a condition that came true during the last sleep
    // still counts. A slow condition can make the whole wait longer than the seconds given.
    return done();
}

// An instant query's single value, NaN where there is none.
double query_value(const std::string& expr, long long time_ms = 0) {
    std::vector<std::pair<std::string, std::string>> params = {{"query", expr}};
    // Milliseconds become a decimal fraction with its leading zeros kept: for 12,005 ms the second
    // part is 1005 without its first digit, which gives "12.005". A time of zero sends no
    // parameter, and the server then uses its own clock.
    if (time_ms) params.emplace_back("time", std::to_string(time_ms / 1000) + "." + std::to_string(1000 + time_ms % 1000).substr(1));
    const auto j = nlohmann::json::parse(api_get(g_url, "api/v1/query", params), nullptr, false);
    // Polling starts before Prometheus listens, when the body is empty and cannot be parsed. That
    // has to come out as NAN and not as an exception.
    if (j.is_discarded() || j.value("status", "") != "success") return NAN;
    const auto& r = j["data"]["result"];
    if (!r.is_array() || r.size() != 1) return NAN;
    return std::stod(r[0]["value"][1].get<std::string>());
}

// Prepares the images and directories, builds a shell script that mounts them and becomes the
// exporter, and runs it in new namespaces. The result is empty on success, otherwise the reason,
// which set_up_fleet passes on as the reason to skip.
std::string start_exporter(Exporter& e) {
    const std::string w = g_work->path;
    // With -e a failed mount ends the script, so the exporter never starts with a filesystem
    // missing and the wait below sees the process gone.
    std::string script = "set -e\n";
    // This changes the name in the new UTS namespace only (unshare -u), and the uname collector
    // then reports it as nodename.
    if (!e.nodename.empty()) script += "hostname " + e.nodename + "\n";
    for (const Disk& d : e.disks) {
        const std::string image = w + "/" + e.name + "-" + d.dir + ".img";
        const std::string dir = e.mnt() + "/" + d.dir;
        // The directory is made before unshare runs: the new mount namespace starts as a copy of
        // this one, and the mount needs its target to exist.
        std::filesystem::create_directories(dir);
        // truncate makes a sparse file, so the image takes little room on disk. -F lets mkfs.ext4
        // work on a regular file without asking.
        if (!sh("truncate -s " + std::to_string(d.size_mb) + "M " + image + " && mkfs.ext4 -q -F -L " + d.label + " " + image)) {
            return "mkfs.ext4 failed";
        }
        script += "mount -o loop " + image + " " + dir + "\n";
    }
    std::filesystem::create_directories(e.mnt() + "/scratch");
    std::filesystem::create_directories(w + "/" + e.name + "-hidden");
    // The two tmpfs differ only in where they are mounted: the one below /mnt must be counted, and
    // the one in the work directory must be left out.
    script += "mount -t tmpfs -o size=4m fleet-scratch " + e.mnt() + "/scratch\n";
    script += "mount -t tmpfs -o size=4m fleet-hidden " + w + "/" + e.name + "-hidden\n";
    e.port = free_port();
    // exec puts the exporter in the shell's place, so the one child of unshare is the exporter
    // itself. Exporter::stop() and the forecast test, which both look it up with children_of, rely
    // on that.
    script += std::string("exec ") + kNodeExporter + " --web.listen-address=" + e.instance() +
              " --collector.disable-defaults --collector.filesystem" + (e.nodename.empty() ? "" : " --collector.uname") +
              " --collector.filesystem.mount-points-exclude='^/(dev|proc|sys|run)($|/)'";
    if (e.volmeter_textfile) {
        // What `volmeter --prometheus` writes on that host: one mount the
        // exporter has too (its figures must not win), one it lacks, one
        // that did not answer.
        std::vector<vm::DriveRecord> records(3);
        records[0].mount = e.mnt() + "/data";
        records[0].device = "/dev/loop99";
        records[0].fstype = "ext4";
        // One byte can't be mistaken for the real figures of this image: if volmeter's record won
        // over the exporter's, the size comparison would show it at once.
        records[0].size = records[0].free = records[0].avail = 1;
        records[1].letter = 'D';
        records[1].mount = "/media/fleet-" + e.name + "-usb";
        records[1].device = "/dev/sdz1";
        records[1].fstype = "vfat";
        records[1].size = 8000000000;
        records[1].free = records[1].avail = 3000000000;
        // No inode count, as on a vfat filesystem, which has no fixed table of inodes.
        records[1].files = 0;
        records[2].letter = 'E';
        records[2].mount = e.mnt() + "/stuck";
        records[2].device = "nas:/export";
        records[2].fstype = "nfs4";
        // The survey is expected to report this one as a device error and not ready, with
        // volmeter's metrics as its only source.
        records[2].status = vm::Filesystem::Status::timeout;
        std::filesystem::create_directories(w + "/" + e.name + "-textfile");
        // Written before the exporter starts, so the first scrape that succeeds can already
        // include it.
        write_text(w + "/" + e.name + "-textfile/volmeter.prom", vm::prometheus_text(records, 0.01));
        script += " --collector.textfile --collector.textfile.directory=" + w + "/" + e.name + "-textfile";
    }
    script += "\n";
    // -p moves only the children of unshare into the new pid namespace, so -f is needed to fork
    // one, and --mount-proc gives it a /proc that matches. --kill-child ends the exporter if
    // unshare itself is killed, as Process::stop() does in the end.
    e.process = std::make_unique<Process>(std::vector<std::string>{"unshare", "-m", "-p", "-f", "-u", "--mount-proc",
                                                                   "--kill-child", "sh", "-c", script},
                                          w + "/" + e.name + ".log");
    // The wait ends early when the process has died, so a failed mount costs no 10 s. Because that
    // also ends it with true, running() is asked again to tell the two outcomes apart.
    if (!wait_until([&] { return !http_get("http://" + e.instance() + "/metrics").empty() || !e.process->running(); }, 10) ||
        !e.process->running()) {
        return "node_exporter " + e.name + " did not start: " + read_text(w + "/" + e.name + ".log");
    }
    return "";
}

// The order matters: the exporters come first because their ports go into the server's
// configuration, and the server comes last, followed by a wait for its first scrapes. The result
// is empty, or the reason why the tests are skipped.
std::string set_up_fleet() {
    // Both this process and the programs it starts inherit the environment, and a proxy named
    // there could not reach this machine's loopback addresses.
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(v);
    for (const char* p : {kPrometheus, kNodeExporter, "/usr/bin/unshare", "/usr/sbin/mkfs.ext4"}) {
        if (!exists(p)) return std::string("no ") + p;
    }
    std::string why;
    if (!enter_mount_namespace(why)) return why;
    g_work = std::make_unique<TempDir>();
    // Sized once, then assigned in place. Later code uses fixed indices: 0 has two images, 1 has
    // volmeter's textfile, and 2 has no nodename.
    g_exporters.resize(3);
    g_exporters[0] = {"a", "fleet-a", {{"data", 160, "a-data"}, {"logs", 48, "a-logs"}}, false, 0, nullptr};
    g_exporters[1] = {"b", "fleet-b", {{"data", 80, "b-data"}}, true, 0, nullptr};
    g_exporters[2] = {"c", "", {{"data", 96, "c-data"}}, false, 0, nullptr};
    for (Exporter& e : g_exporters) {
        const auto t0 = Clock::now();
        if (std::string err = start_exporter(e); !err.empty()) return err;
        std::printf("[ fleet    ] exporter %s in %.1f s\n", e.name.c_str(), since(t0));
    }
    // Nothing is started on this port, so its scrapes fail and up stays 0. It is chosen while the
    // exporters are already listening, so it can't be one of theirs.
    g_dead_port = free_port();
    std::string targets;
    for (const Exporter& e : g_exporters) targets += "'" + e.instance() + "', ";
    targets += "'127.0.0.1:" + std::to_string(g_dead_port) + "'";
    // Prometheus refuses a scrape timeout longer than the interval, hence 900 ms under 1 s. The
    // short interval gives the forecast test enough samples within seconds.
    write_text(g_work->path + "/prometheus.yml", "global:\n  scrape_interval: 1s\n  scrape_timeout: 900ms\n"
                                                 "scrape_configs:\n  - job_name: node\n    static_configs:\n"
                                                 "      - targets: [" + targets + "]\n");
    const int port = free_port();
    g_url = "http://127.0.0.1:" + std::to_string(port) + "/";
    g_prometheus = std::make_unique<Process>(
        std::vector<std::string>{kPrometheus, "--config.file=" + g_work->path + "/prometheus.yml",
                                 "--storage.tsdb.path=" + g_work->path + "/tsdb",
                                 "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"},
        g_work->path + "/prometheus.log");
    // Both counts are needed, since the targets are first scraped at different moments. A count
    // over nothing has no result at all, so query_value gives NAN and the wait continues.
    if (!wait_until([] { return query_value("count(up == 1)") == 3 && query_value("count(up == 0)") == 1; }, 30)) {
        return "Prometheus did not scrape the three exporters: " + read_text(g_work->path + "/prometheus.log");
    }
    return "";
}

// The fleet is started once for the suite, because it takes seconds. A set-up that fails is no
// test failure: the reason is kept in g_skip and each test is skipped with it.
class FleetLive : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto t0 = Clock::now();
        g_skip = set_up_fleet();
        std::printf("[ fleet    ] set up in %.1f s%s\n", since(t0), g_skip.empty() ? "" : (": " + g_skip).c_str());
    }
    static void TearDownTestSuite() {
        // The server goes first, as it is the one that scrapes the exporters, and the work
        // directory goes last, because the images, the logs and the server's data are in it.
        g_prometheus.reset();
        for (Exporter& e : g_exporters) e.stop();
        g_exporters.clear();
        g_work.reset();
    }
    void SetUp() override {
        if (!g_skip.empty()) GTEST_SKIP() << g_skip;
    }
    static vm::FleetSettings settings() {
        vm::FleetSettings s;
        s.url = g_url;
        return s;
    }
};

// The pointer goes into the survey passed in, so it holds only while that survey lives and is not
// assigned to again. It is null if no filesystem matches both the instance and the mount.
const vm::FleetFilesystem* find(const vm::FleetSurvey& s, const std::string& instance, const std::string& mount) {
    for (const auto& f : s.filesystems) {
        if (f.instance == instance && f.fs.mount == mount) return &f;
    }
    return nullptr;
}

vm::FleetSurvey survey_ok(const vm::FleetSettings& s, double* seconds = nullptr) {
    vm::FleetSurvey out;
    std::string error;
    const auto t0 = Clock::now();
    // EXPECT and not ASSERT, which can't be used in a function that returns a value. After a
    // failure the caller goes on with whatever the survey holds.
    EXPECT_EQ(vm::survey_fleet(s, out, error), vm::kFleetOk) << error;
    if (seconds) *seconds = since(t0);
    return out;
}

TEST_F(FleetLive, FiguresAreTheExportersOwn) {
    double seconds = 0;
    const vm::FleetSurvey survey = survey_ok(settings(), &seconds);
    std::printf("[ figures  ] survey of %zu filesystems on %zu targets in %.1f ms\n", survey.filesystems.size(),
                survey.targets.size(), seconds * 1000);
    std::printf("[ figures  ] %-16s %-22s %12s %12s %12s %8s %8s   %s\n", "host", "mount", "size", "free", "avail", "files",
                "ffree", "exporter's /metrics");
    int compared = 0;
    // Each exporter's page is read after the survey, and the two are compared exactly. That works
    // because nothing writes to the fleet's own mounts during this test.
    for (const Exporter& e : g_exporters) {
        const auto metrics = parse_metrics(http_get("http://" + e.instance() + "/metrics"));
        int mounts = 0;
        for (const auto& [key, size] : metrics) {
            // The brace belongs to the prefix, so only samples of this very metric match and no
            // longer name that begins the same way.
            if (key.rfind("node_filesystem_size_bytes{", 0) != 0) continue;
            const std::string mount = label_of(key, "mountpoint"), fstype = label_of(key, "fstype");
            // The exporter writes the same labels in the same order for each of a filesystem's
            // metrics, so this part, put after another name, is the key of the sibling sample.
            const std::string labels = key.substr(key.find('{'));
            const vm::FleetFilesystem* f = find(survey, e.instance(), mount);
            SCOPED_TRACE(e.instance() + " " + mount + " " + fstype);
            // Counted as locally: the tmpfs outside /mnt is left out.
            ASSERT_EQ(f != nullptr, vm::host::is_real_filesystem(fstype, mount));
            if (!f) continue;
            // mounts also counts the machine's own filesystems, while compared, further down,
            // counts only those whose figures were checked.
            ++mounts;
            EXPECT_EQ(f->host, e.host());
            EXPECT_EQ(f->job, "node");
            EXPECT_EQ(f->fs.device, label_of(key, "device"));
            EXPECT_EQ(f->fs.fstype, fstype);
            EXPECT_TRUE(f->up);
            EXPECT_FALSE(f->from_volmeter);
            if (mount.rfind(e.mnt(), 0) != 0) continue; // the machine's own mounts change while we look
            const auto value = [&](const char* name) { return metrics.at(std::string("node_filesystem_") + name + labels); };
            EXPECT_EQ(f->fs.status, vm::Filesystem::Status::ok) << f->fs.error;
            // A double holds whole numbers exactly up to 2^53, so sizes of this order can be
            // compared without a tolerance.
            EXPECT_EQ(f->fs.size, static_cast<std::uint64_t>(size));
            EXPECT_EQ(f->fs.free, static_cast<std::uint64_t>(value("free_bytes")));
            EXPECT_EQ(f->fs.avail, static_cast<std::uint64_t>(value("avail_bytes")));
            EXPECT_EQ(f->fs.files, static_cast<std::uint64_t>(value("files")));
            EXPECT_EQ(f->fs.files_free, static_cast<std::uint64_t>(value("files_free")));
            EXPECT_EQ(f->fs.readonly, value("readonly") != 0);
            EXPECT_FALSE(f->device_error);
            ++compared;
            std::printf("[ figures  ] %-16s %-22s %12llu %12llu %12llu %8llu %8llu   %.0f %.0f %.0f %.0f %.0f\n",
                        f->host.substr(0, 16).c_str(), mount.c_str(), static_cast<unsigned long long>(f->fs.size),
                        static_cast<unsigned long long>(f->fs.free), static_cast<unsigned long long>(f->fs.avail),
                        static_cast<unsigned long long>(f->fs.files), static_cast<unsigned long long>(f->fs.files_free),
                        size, value("free_bytes"), value("avail_bytes"), value("files"), value("files_free"));
        }
        // The images and the scratch tmpfs; the machine's own filesystems can only add to that.
        EXPECT_GE(mounts, static_cast<int>(e.disks.size()) + 1);
        // An image of N MiB is a filesystem a little smaller than N MiB.
        for (const Disk& d : e.disks) {
            const vm::FleetFilesystem* f = find(survey, e.instance(), e.mnt() + "/" + d.dir);
            ASSERT_NE(f, nullptr) << d.dir;
            EXPECT_LE(f->fs.size, std::uint64_t(d.size_mb) << 20);
            // ext4 keeps part of the image for its own structures. For the 48 MiB image the size
            // must lie between 40,265,318 and 50,331,648 bytes.
            EXPECT_GE(f->fs.size, (std::uint64_t(d.size_mb) << 20) * 8 / 10);
        }
    }
    // Guards against loops that compared nothing: a has two images, b and c one each, and each of
    // the three has its scratch tmpfs.
    EXPECT_EQ(compared, 4 + 3); // the images and the tmpfs under each /mnt/fleet-X

    // volmeter's own series: only for the mount the exporter lacks; a drive
    // that did not answer is not ready.
    const Exporter& b = g_exporters[1];
    const vm::FleetFilesystem* usb = find(survey, b.instance(), "/media/fleet-b-usb");
    ASSERT_NE(usb, nullptr);
    EXPECT_TRUE(usb->from_volmeter);
    EXPECT_EQ(usb->host, "fleet-b");
    EXPECT_EQ(usb->fs.status, vm::Filesystem::Status::ok);
    EXPECT_EQ(usb->fs.size, 8000000000u);
    EXPECT_EQ(usb->fs.avail, 3000000000u);
    const vm::FleetFilesystem* stuck = find(survey, b.instance(), b.mnt() + "/stuck");
    ASSERT_NE(stuck, nullptr);
    EXPECT_TRUE(stuck->device_error);
    EXPECT_EQ(stuck->fs.status, vm::Filesystem::Status::not_ready);
    EXPECT_EQ(stuck->fs.error, "device error");
    // Not null here: the loop over the images above has already asserted that this mount was
    // found.
    EXPECT_FALSE(find(survey, b.instance(), b.mnt() + "/data")->from_volmeter);

    // The targets: three up, the one that never answered down and never seen.
    ASSERT_EQ(survey.targets.size(), 4u);
    for (const vm::FleetTarget& t : survey.targets) {
        const bool dead = t.instance == "127.0.0.1:" + std::to_string(g_dead_port);
        EXPECT_EQ(t.up, !dead) << t.instance;
        // Zero for the live targets as well: the time is expected only for a target that is down
        // and was seen before.
        EXPECT_EQ(t.last_seen_ms, 0) << t.instance;
        if (dead) EXPECT_EQ(t.filesystems, 0);
        else EXPECT_GE(t.filesystems, 3);
    }
    EXPECT_GT(survey.time_ms, now_ms() - 60000);
}

TEST_F(FleetLive, FiltersChooseHostsAndMounts) {
    vm::FleetSettings s = settings();
    // The expression need not match the whole name: "-b$" finds fleet-b.
    s.host_regex = "-b$";
    vm::FleetSurvey only_b = survey_ok(s);
    ASSERT_FALSE(only_b.filesystems.empty());
    for (const auto& f : only_b.filesystems) EXPECT_EQ(f.host, "fleet-b");
    // The host filter applies to the targets too, so the others, and the one that never answers,
    // are gone from that list.
    ASSERT_EQ(only_b.targets.size(), 1u);

    // The host with no nodename is chosen by its instance.
    s.host_regex = ":" + std::to_string(g_exporters[2].port) + "$";
    s.mount_regex = "/data$";
    vm::FleetSurvey c_data = survey_ok(s);
    ASSERT_EQ(c_data.filesystems.size(), 1u);
    EXPECT_EQ(c_data.filesystems[0].fs.mount, "/mnt/fleet-c/data");

    s.host_regex.clear();
    vm::FleetSurvey data = survey_ok(s);
    // One data image on each host. b's volmeter record for the same mount must not make a fourth.
    EXPECT_EQ(data.filesystems.size(), 3u);
    // A mount filter alone leaves the list of targets whole, including the dead one, which has no
    // filesystems.
    EXPECT_EQ(data.targets.size(), 4u);
}

// The least-squares rule wants two days of history at least; the test's
// seconds are stretched to days by one constant factor, which scales the
// slope by the same factor and changes nothing else in the fit.
TEST_F(FleetLive, ForecastAgreesWithPredictLinear) {
    const Exporter& a = g_exporters[0];
    const std::string mount = a.mnt() + "/data";
    // The one child of unshare is the exporter. Its /proc/PID/root leads into its mount namespace,
    // the only place where the loop image is mounted; the same path seen from here would be a
    // plain directory.
    const std::vector<int> pids = children_of(a.process->pid());
    ASSERT_EQ(pids.size(), 1u);
    // The file grows by 256 KiB every 50 ms (5 MiB a second) for 15 s.
    const std::string path = "/proc/" + std::to_string(pids[0]) + "/root" + mount + "/growing";
    {
        std::ofstream out(path, std::ios::binary);
        ASSERT_TRUE(out) << path;
        const std::string chunk(256 * 1024, 'x');
        const auto t0 = Clock::now();
        // 300 writes of 256 KiB are 75 MiB, which fits in the 160 MiB image, so the disk is
        // filling but not full at the end.
        for (int i = 1; i <= 300; ++i) {
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            out.flush();
            // Sleeping until a fixed time and not for 50 ms keeps the rate even, since the time
            // spent writing does not add up.
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(50 * i));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // a scrape after the last write
    // Taken once and used for the history and for each query below, so that they all look at the
    // same window of samples.
    const long long now = now_ms();

    vm::FleetHistory h;
    std::string error;
    const auto t0 = Clock::now();
    ASSERT_EQ(vm::fleet_history(settings(), a.nodename, mount, now, 1, h, error), vm::kFleetOk) << error;
    std::printf("[ history  ] %zu samples and %zu day points in %.1f ms\n", h.samples.size(), h.days.size(), since(t0) * 1000);
    EXPECT_EQ(h.instance, a.instance());
    EXPECT_EQ(h.job, "node");
    EXPECT_EQ(h.step_ms, 0); // few enough: the server's own samples
    const std::string sel = "{instance=\"" + a.instance() + "\",mountpoint=\"" + mount + "\"}";
    // The server counts its raw samples in the same day: an equal number shows that none was
    // dropped or thinned.
    EXPECT_EQ(static_cast<double>(h.samples.size()), query_value("count_over_time(node_filesystem_avail_bytes" + sel + "[86400s])", now));
    ASSERT_GE(h.samples.size(), 15u);
    ASSERT_EQ(h.days.size(), 1u); // a day ago the server was not running yet
    EXPECT_EQ(h.days.back().in_use(), h.samples.back().in_use());
    EXPECT_EQ(h.days.back().time_ms, now);
    for (std::size_t i = 1; i < h.samples.size(); ++i) EXPECT_LT(h.samples[i - 1].time_ms, h.samples[i].time_ms);

    const long long first = h.samples.front().time_ms, last = h.samples.back().time_ms;
    // For samples 20 s apart from first to last, k is 259,200,000 / 20,000 = 12,960, which spreads
    // them over three days. Rounding up keeps the span at three days or a little more, above the
    // two that the rule wants.
    const double k = std::ceil(3.0 * vm::kDayMs / static_cast<double>(last - first));
    // The first sample keeps its time and the others move away from it in proportion.
    auto stretched = [&](long long t) { return first + std::llround(static_cast<double>(t - first) * k); };
    vm::MountHistory mh = vm::empty_history(stretched(last), 0);
    for (const vm::FleetSample& s : h.samples) vm::add_sample(mh, stretched(s.time_ms), s.in_use());
    const vm::Forecast f = vm::forecast(mh, stretched(last), h.samples.back().in_use(), h.samples.back().avail);
    ASSERT_EQ(f.kind, vm::Forecast::Kind::filling);
    // The fit measured bytes per stretched day. A real day holds k times the growth of a stretched
    // one, so the factor is multiplied back in.
    const double growth_per_day = f.growth_per_day * k;

    // predict_linear over the same window: its slope is the avail's fall.
    const std::string avail = "node_filesystem_avail_bytes" + sel + "[86400s]";
    // May well be negative: predict_linear extends its line below zero, and only the difference
    // between two points on it is used.
    const double in_a_day = query_value("predict_linear(" + avail + ", 86400)", now);
    const double now_fit = query_value("predict_linear(" + avail + ", 0)", now);
    const double engine_per_day = now_fit - in_a_day;
    std::printf("[ forecast ] growth %.6g bytes/day (history.h, %zu samples), %.6g bytes/day (predict_linear)\n",
                growth_per_day, h.samples.size(), engine_per_day);
    EXPECT_NEAR(growth_per_day, engine_per_day, std::fabs(engine_per_day) * 1e-6);
    // Only a fifth is asked for, because the window also has flat stretches before and after the
    // writing, which make the fitted slope less steep than 5 MiB a second.
    EXPECT_GT(growth_per_day, 0.2 * 5.0 * 1048576 * 86400); // at least part of the 5 MiB/s

    // By the time the forecast says it is full, predict_linear's line has
    // fallen by what is available now.
    const double full_in_s = f.full_in_days * 86400.0 / k;
    const double then = query_value("predict_linear(" + avail + ", " + std::to_string(full_in_s) + ")", now);
    const double fall = now_fit - then, avail_now = static_cast<double>(h.samples.back().avail);
    std::printf("[ forecast ] full in %.1f s (%.0f bytes available); predict_linear's line falls by %.0f bytes by then\n",
                full_in_s, avail_now, fall);
    // The forecast counts from the last sample's avail and not from the fitted line, so it is the
    // fall of the line that is compared, not its value at that time.
    EXPECT_NEAR(fall, avail_now, avail_now * 1e-6);
}

TEST_F(FleetLive, HistoryByInstanceOrNothing) {
    const Exporter& c = g_exporters[2];
    vm::FleetHistory h;
    std::string error;
    // c runs without the uname collector, so its instance takes the place of the host name. Thirty
    // days are asked for although only moments exist, and that is no error.
    ASSERT_EQ(vm::fleet_history(settings(), c.instance(), c.mnt() + "/data", now_ms(), 30, h, error), vm::kFleetOk) << error;
    EXPECT_EQ(h.instance, c.instance());
    EXPECT_FALSE(h.samples.empty());
    ASSERT_FALSE(h.days.empty());
    // The newest day point must be the newest sample, not an earlier one of the same day.
    EXPECT_EQ(h.days.back().size, h.samples.back().size);

    // A host that nobody knows is an answer too: the call succeeds with an empty history. h still
    // holds c's samples from above, so it also has to be cleared.
    ASSERT_EQ(vm::fleet_history(settings(), "no-such-host", "/", now_ms(), 30, h, error), vm::kFleetOk) << error;
    EXPECT_TRUE(h.instance.empty());
    EXPECT_TRUE(h.samples.empty());
    EXPECT_TRUE(h.days.empty());
}

// --- the program on the fleet ------------------------------------------

Outcome volmeter(std::vector<std::string> args, double timeout_s = 20) {
    // The program's name goes in front and the options for the server and the state directory at
    // the end, so a test passes only what is special to it. The state stays in the work directory,
    // away from the user's own.
    args.insert(args.begin(), VMTEST_VOLMETER);
    args.insert(args.end(), {"--from", g_url, "--state", g_work->path + "/state"});
    return run(args, {{"VOLMETER_TIMEOUT", "5000"}}, timeout_s);
}

// The share in use, with the reserve counted as used: size 100 and avail 5 give 0.95, whatever
// free says. A filesystem that is not ok, or has no size, gives -1 and so ranks below every real
// share.
double use_of(const nlohmann::json& d) {
    if (d["status"] != "ok" || d["size"].get<double>() == 0) return -1;
    return (d["size"].get<double>() - d["avail"].get<double>()) / d["size"].get<double>();
}

std::string name_of(const nlohmann::json& d) { return d["host"].get<std::string>() + ":" + d["mount"].get<std::string>(); }

TEST_F(FleetLive, ProgramJsonHasTheExportersFigures) {
    const Outcome o = volmeter({"--json"});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    std::printf("[ program  ] volmeter --json --from: %.1f ms\n", o.seconds * 1000);
    // The project's schema, and the CSV field by field against the JSON
    // (of the filesystems that stay as they are from one run to the next).
    const Outcome ours = volmeter({"--json", "--mount", kOurs});
    ASSERT_EQ(ours.exit_code, 0) << ours.err;
    const Outcome c = volmeter({"--csv", "--mount", kOurs});
    ASSERT_EQ(c.exit_code, 0) << c.err;
    write_text(g_work->path + "/fleet.json", ours.out);
    write_text(g_work->path + "/fleet.csv", c.out);
    const Outcome v = run({"/usr/bin/python3", VMTEST_JSON_CHECK, VMTEST_SCHEMA, "document", g_work->path + "/fleet.json",
                           g_work->path + "/fleet.csv"});
    if (v.exit_code != 0 && v.err.find("No module named 'jsonschema'") != std::string::npos) {
        // Adds a plain reason to the failure; the exit code is still checked below, so a missing
        // module does not let the test pass.
        ADD_FAILURE() << "python3-jsonschema is missing";
    }
    EXPECT_EQ(v.exit_code, 0) << v.out << v.err;
    // Looks at the header only, up to the first CRLF: the host column must come directly after
    // uuid.
    EXPECT_NE(c.out.substr(0, c.out.find("\r\n")).find(",uuid,host"), std::string::npos);

    const auto doc = nlohmann::json::parse(o.out);
    const auto& drives = doc["drives"];
    // The pointer goes into doc, which lives to the end of the test. value() with a default covers
    // a record without a host, and null means that no drive matched.
    const auto record = [&](const std::string& host, const std::string& mount) -> const nlohmann::json* {
        for (const auto& d : drives) {
            if (d.value("host", "") == host && d["mount"] == mount) return &d;
        }
        return nullptr;
    };
    std::printf("[ figures  ] %-28s %10s %10s %10s %7s %7s | %10s %10s %10s %7s %7s\n", "volmeter --json --from",
                "size", "free", "avail", "files", "ffree", "size", "free", "avail", "files", "ffree");
    int compared = 0;
    for (const Exporter& e : g_exporters) {
        const auto metrics = parse_metrics(http_get("http://" + e.instance() + "/metrics"));
        for (const auto& [key, size] : metrics) {
            if (key.rfind("node_filesystem_size_bytes{", 0) != 0) continue;
            const std::string mount = label_of(key, "mountpoint");
            if (mount.rfind(e.mnt(), 0) != 0) continue;
            SCOPED_TRACE(e.host() + ":" + mount);
            const nlohmann::json* d = record(e.host(), mount);
            ASSERT_NE(d, nullptr);
            const std::string labels = key.substr(key.find('{'));
            const auto value = [&](const char* name) { return metrics.at(std::string("node_filesystem_") + name + labels); };
            ASSERT_EQ((*d)["status"], "ok");
            EXPECT_EQ((*d)["device"], label_of(key, "device"));
            EXPECT_EQ((*d)["fstype"], label_of(key, "fstype"));
            EXPECT_EQ((*d)["size"].get<double>(), size);
            EXPECT_EQ((*d)["free"].get<double>(), value("free_bytes"));
            EXPECT_EQ((*d)["avail"].get<double>(), value("avail_bytes"));
            EXPECT_EQ((*d)["files"].get<double>(), value("files"));
            EXPECT_EQ((*d)["files_free"].get<double>(), value("files_free"));
            EXPECT_EQ((*d)["readonly"].get<bool>(), value("readonly") != 0);
            ++compared;
            std::printf("[ figures  ] %-28s %10.0f %10.0f %10.0f %7.0f %7.0f | %10.0f %10.0f %10.0f %7.0f %7.0f\n",
                        name_of(*d).substr(name_of(*d).size() > 28 ? name_of(*d).size() - 28 : 0).c_str(),
                        (*d)["size"].get<double>(), (*d)["free"].get<double>(), (*d)["avail"].get<double>(),
                        (*d)["files"].get<double>(), (*d)["files_free"].get<double>(), size, value("free_bytes"),
                        value("avail_bytes"), value("files"), value("files_free"));
        }
    }
    EXPECT_EQ(compared, 4 + 3);
    const nlohmann::json* usb = record("fleet-b", "/media/fleet-b-usb");
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ((*usb)["size"], 8000000000u);
    const nlohmann::json* stuck = record("fleet-b", "/mnt/fleet-b/stuck");
    ASSERT_NE(stuck, nullptr);
    EXPECT_EQ((*stuck)["status"], "not ready");
    EXPECT_EQ((*stuck)["error"], "device error");

    // Letters C: to Z: for the 24 that need attention first: without a
    // forecast yet (minutes of history), the most in use first.
    std::vector<const nlohmann::json*> lettered, unlettered;
    // A drive without a letter has null there. Both lists keep the document's order, which the
    // checks below depend on.
    for (const auto& d : drives) (d["letter"].is_null() ? unlettered : lettered).push_back(&d);
    EXPECT_LE(lettered.size(), 24u);
    if (drives.size() >= 24) {
        EXPECT_EQ(lettered.size(), 24u);
    }
    for (std::size_t i = 0; i < lettered.size(); ++i) {
        // The letters must follow the document's order without a gap: the first is C, the second
        // D, and the 24th Z.
        EXPECT_EQ((*lettered[i])["letter"], std::string(1, static_cast<char>('C' + i)));
        if (i > 0) {
            // The share may stay equal or fall from one letter to the next. Drives that are not
            // ready count as -1 and can only come last.
            EXPECT_GE(use_of(*lettered[i - 1]), use_of(*lettered[i])) << name_of(*lettered[i]);
        }
    }
    for (const auto* d : unlettered) {
        if (!lettered.empty()) {
            // No drive left without a letter may be fuller than the last one that got one.
            EXPECT_LE(use_of(*d), use_of(*lettered.back())) << name_of(*d);
        }
    }

    // --host and --mount choose; the host without a nodename by its instance.
    const Outcome one = volmeter({"--json", "--host", "^fleet-a$", "--mount", "/data$"});
    ASSERT_EQ(one.exit_code, 0) << one.err;
    const auto only = nlohmann::json::parse(one.out)["drives"];
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(name_of(only[0]), "fleet-a:/mnt/fleet-a/data");
    // Letters are given after the filters: the only drive chosen gets C, whatever letter it has in
    // the full list.
    EXPECT_EQ(only[0]["letter"], "C");
    const Exporter& c3 = g_exporters[2];
    const Outcome by_instance = volmeter({"--json", "--host", ":" + std::to_string(c3.port) + "$", "--mount", kOurs});
    ASSERT_EQ(by_instance.exit_code, 0) << by_instance.err;
    const auto of_c = nlohmann::json::parse(by_instance.out);
    ASSERT_FALSE(of_c["drives"].empty());
    for (const auto& d : of_c["drives"]) EXPECT_EQ(d["host"], c3.instance());
}

TEST_F(FleetLive, ProgramCheckCoversTheFleet) {
    const Exporter& c3 = g_exporters[2];
    // One run of the program a row: its arguments, the exit code, and pieces of text that must
    // appear somewhere in the output. The same three mounts give 0 without a threshold and 1 with
    // a low one.
    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> says;
    } cases[] = {
        {{"--check", "--mount", "^/mnt/fleet-./data$"}, 0,
         {"VOLMETER OK - fleet-a:/mnt/fleet-a/data ", "fleet-b:/mnt/fleet-b/data ", c3.instance() + ":/mnt/fleet-c/data ",
          " | 'fleet-a:/mnt/fleet-a/data'=", " 'fleet-b:/mnt/fleet-b/data'=", " '" + c3.instance() + ":/mnt/fleet-c/data'="}},
        {{"--check", "--warn", "1", "--mount", "^/mnt/fleet-./data$"}, 1, {"VOLMETER WARNING - fleet-a:/mnt/fleet-a/data "}},
        // The worst state wins: a filesystem the exporter could not read.
        {{"--check", "--mount", "^/mnt/fleet-b/"}, 2,
         {"VOLMETER CRITICAL - fleet-b:/mnt/fleet-b/stuck not ready (device error)", "'fleet-b:/mnt/fleet-b/stuck'=U",
          "'fleet-b:/mnt/fleet-b/data'="}},
    };
    for (const auto& c : cases) {
        const Outcome o = volmeter(c.args);
        std::printf("[ check    ] exit %d: %s", o.exit_code, o.out.c_str());
        EXPECT_EQ(o.exit_code, c.exit_code) << o.out << o.err;
        // A check's result has to be a single line, with the figures after the bar, however many
        // filesystems it covers.
        EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1) << o.out;
        for (const std::string& s : c.says) EXPECT_NE(o.out.find(s), std::string::npos) << s << " in " << o.out;
    }
}

std::string screen_text(const std::vector<std::string>& rows) {
    std::string s;
    for (const std::string& r : rows) s += r + "\n";
    return s;
}

// The row's text from a column on (the screen's own 80 columns are
// UTF-8 of one cell each; what is beside them starts after them).
std::string beside(const std::string& row) {
    std::size_t cells = 0, i = 0;
    while (i < row.size() && cells < 80) {
        const unsigned char ch = static_cast<unsigned char>(row[i]);
        // The first byte tells the length of the UTF-8 sequence: the box character ╘ begins with
        // 0xE2, so it takes three bytes but counts as one cell.
        i += ch < 0x80 ? 1 : ch < 0xE0 ? 2 : ch < 0xF0 ? 3 : 4;
        ++cells;
    }
    // A sequence cut off at the end can carry i past the row, and substr throws when it starts
    // beyond the end.
    std::string rest = row.substr(std::min(i, row.size()));
    while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    return rest;
}

std::string with_commas(unsigned long long v) {
    std::string s = std::to_string(v);
    // Works from the right, so an insertion does not shift the places still to come: 1234567
    // becomes 1234,567 and then 1,234,567.
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), ",");
    return s;
}

TEST_F(FleetLive, TheFleetOnTheScreenAt140By40) {
    if (!exists("/usr/bin/tmux")) GTEST_SKIP() << "no /usr/bin/tmux";
    // What the screen must show, from the same engine.
    const Outcome j = volmeter({"--json", "--mount", kOurs});
    ASSERT_EQ(j.exit_code, 0) << j.err;
    const auto drives = nlohmann::json::parse(j.out)["drives"];
    std::vector<nlohmann::json> lettered;
    for (const auto& d : drives) {
        if (!d["letter"].is_null()) lettered.push_back(d);
    }
    // The fleet has nine such mounts: four images, three scratch tmpfs, and the two known only
    // from volmeter's textfile.
    ASSERT_GE(lettered.size(), 8u);

    // F4's companion writes its arguments to a file, one a line.
    TempDir dir;
    const std::string argv_file = dir.path + "/argv";
    write_text(dir.path + "/companion", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + argv_file + "\n", 0755);
    // The program runs in this directory and finds its configuration there. The three arguments
    // try a bare %h, a %m inside quotes with a space, and %%h, which must come out as a literal
    // %h.
    write_text(dir.path + "/VOLMETER.CFG", "2001=" + dir.path + "/companion %h \"on %m\" %%h\r\n");
    Tmux t("cd " + shell_quote(dir.path) + " && VOLMETER_TIMEOUT=5000 exec " + shell_quote(VMTEST_VOLMETER) +
               " --from " + g_url + " --mount " + shell_quote(kOurs) + " --state " + shell_quote(dir.path),
           140, 40);
    ASSERT_TRUE(t.wait_for("Total CAPACITY", 15)) << t.screen();
    // The text waited for is only one part of the screen; the pause lets the rest be drawn before
    // the rows are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<std::string> rows = t.rows();
    std::printf("[ screen   ] volmeter --from at 140 x 40:\n%s", screen_text(rows).c_str());

    // Beside the screen, one line a lettered filesystem, named host:mount,
    // in letter order; the mount line names the selected one.
    for (std::size_t i = 0; i < lettered.size(); ++i) {
        const std::string want = lettered[i]["letter"].get<std::string>() + ": " + name_of(lettered[i]);
        ASSERT_LT(i, rows.size());
        EXPECT_EQ(beside(rows[i]).substr(0, want.size()), want) << screen_text(rows);
        EXPECT_NE(beside(rows[i]).find(lettered[i]["fstype"].get<std::string>()), std::string::npos) << rows[i];
    }
    // The bottom border of the 24-row screen, at index 23, names the selected drive, which is C:
    // at the start.
    EXPECT_NE(rows[23].find("╘╡ C: " + name_of(lettered[0]) + "  " + lettered[0]["fstype"].get<std::string>()),
              std::string::npos) << rows[23];
    // The totals box sums the lettered drives of the fleet, in kB.
    unsigned long long capacity = 0;
    for (const auto& d : lettered) {
        // The stuck mount has no figures and stays out of the sum. The division by 1000 comes
        // once, after adding, so rounding is not repeated for each drive.
        if (d["status"] == "ok") capacity += d["size"].get<unsigned long long>();
    }
    EXPECT_NE(screen_text(rows).find("Total CAPACITY = " + with_commas(capacity / 1000) + " kB"), std::string::npos)
        << capacity;

    // F6: the history of the selected filesystem from the engine.
    t.keys("F6");
    ASSERT_TRUE(t.wait_for("History of DRIVE C:", 10)) << t.screen();
    const std::string f6 = t.screen();
    std::printf("[ screen   ] F6 on C:\n%s", f6.c_str());
    EXPECT_NE(f6.find("Mount point   " + name_of(lettered[0])), std::string::npos);
    EXPECT_NE(f6.find("today"), std::string::npos);
    EXPECT_NE(f6.find("Forecast"), std::string::npos);
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("History of DRIVE", 5, false));

    // F4 on D:: %h and %m each one argument, whatever the word around them.
    t.keys("Down");
    t.keys("F4");
    ASSERT_TRUE(wait_until([&] { return exists(argv_file); }, 10)) << t.screen();
    // The shell creates the file when it opens the redirection, before printf has written to it,
    // so its existence alone does not mean that it is complete.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(read_text(argv_file), lettered[1]["host"].get<std::string>() + "\non " +
                                        lettered[1]["mount"].get<std::string>() + "\n%h\n");
    ASSERT_TRUE(t.wait_for("Total CAPACITY", 10)) << t.screen(); // the screen back after it

    // F3 stores the screen, but no samples of the fleet's filesystems go
    // into this machine's history.
    t.keys("F3");
    ASSERT_TRUE(wait_until([&] { return exists(dir.path + "/VOLMETER.dat"); }, 10)) << t.screen();
    // As with the companion's file, the name can appear before the contents are all there.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(read_text(dir.path + "/VOLMETER.dat").find("Total CAPACITY = " + with_commas(capacity / 1000) + " kB"),
              std::string::npos);
    EXPECT_FALSE(exists(dir.path + "/VOLMETER.jsonl"));
    EXPECT_FALSE(exists(dir.path + "/VOLMETER.db"));
    t.keys("Escape");

    // F5 asks the engine again; Esc leaves.
    t.keys("F5");
    ASSERT_TRUE(t.wait_for("Total CAPACITY", 10)) << t.screen();
    t.keys("Escape");
    EXPECT_TRUE(t.wait_dead(10)) << t.screen();
}

TEST_F(FleetLive, DownTargetIsNotReadySinceItWasLastSeen) {
    Exporter& b = g_exporters[1];
    const vm::FleetSurvey before = survey_ok(settings());
    // Points into before, which therefore has to stay unchanged until the comparison of figures
    // near the end.
    const vm::FleetFilesystem* was = find(before, b.instance(), b.mnt() + "/data");
    ASSERT_NE(was, nullptr);
    // Taken before the stop, so that the last scrape that succeeded can be at most slightly later
    // than this.
    const long long stopped = now_ms();
    b.stop();
    vm::FleetSurvey after;
    ASSERT_TRUE(wait_until([&] {
        after = survey_ok(settings());
        const vm::FleetFilesystem* f = find(after, b.instance(), b.mnt() + "/data");
        // The filesystem has to stay in the survey and be marked as down. One that merely vanished
        // would let this wait run out and fail.
        return f && !f->up;
    }, 15));
    double seconds = 0;
    after = survey_ok(settings(), &seconds);
    std::printf("[ down     ] survey with a target down (two rounds) in %.1f ms\n", seconds * 1000);

    int down = 0;
    for (const auto& f : after.filesystems) {
        if (f.instance != b.instance()) {
            EXPECT_TRUE(f.up) << f.instance;
            continue;
        }
        ++down;
        SCOPED_TRACE(f.fs.mount);
        EXPECT_EQ(f.host, "fleet-b"); // the name it had when last seen
        EXPECT_FALSE(f.up);
        EXPECT_EQ(f.fs.status, vm::Filesystem::Status::not_ready);
        EXPECT_EQ(f.fs.error, "target down");
        // Scraped every second: last seen within the second before it stopped.
        EXPECT_LE(f.last_seen_ms, stopped + 100);
        // With a scrape each second, the last good one lies up to a second before the stop; 2.5 s
        // leaves room for one that came late or was missed.
        EXPECT_GE(f.last_seen_ms, stopped - 2500);
        EXPECT_EQ(f.time_ms, f.last_seen_ms); // the figures are the last seen
    }
    int had = 0;
    // Adds one for each match. The number is compared with the survey after the stop and again
    // with the program's list of drives.
    for (const auto& f : before.filesystems) had += f.instance == b.instance();
    EXPECT_EQ(down, had); // every one of them, as last seen
    const vm::FleetFilesystem* now_f = find(after, b.instance(), b.mnt() + "/data");
    ASSERT_NE(now_f, nullptr);
    EXPECT_EQ(now_f->fs.size, was->fs.size); // the last figures seen
    EXPECT_EQ(now_f->fs.avail, was->fs.avail);
    for (const vm::FleetTarget& t : after.targets) {
        if (t.instance != b.instance()) continue;
        EXPECT_FALSE(t.up);
        EXPECT_EQ(t.host, "fleet-b");
        // The target and its filesystems went silent together, so both must carry the same time.
        EXPECT_EQ(t.last_seen_ms, now_f->last_seen_ms);
    }

    // The program: each of its filesystems not ready since it was last seen.
    const Outcome o = volmeter({"--json", "--host", "^fleet-b$"});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const auto drives = nlohmann::json::parse(o.out)["drives"];
    ASSERT_EQ(static_cast<int>(drives.size()), had);
    // The program adds to the engine's "target down" the time of the last sample, in the form
    // iso_utc gives. The --check line below must contain the same text.
    const std::string seen = "target down, last seen " + vm::iso_utc(now_f->last_seen_ms);
    for (const auto& d : drives) {
        EXPECT_EQ(d["status"], "not ready");
        // This holds for the stuck mount as well: once the target is down, that reason replaces
        // its device error.
        EXPECT_EQ(d["error"], seen);
    }
    // On the screen, beside it: the same reason where the day it is full would be.
    if (exists("/usr/bin/tmux")) {
        TempDir dir;
        Tmux t("VOLMETER_TIMEOUT=5000 exec " + shell_quote(VMTEST_VOLMETER) + " --from " + g_url + " --mount " +
                   shell_quote(kOurs) + " --state " + shell_quote(dir.path),
               140, 40);
        ASSERT_TRUE(t.wait_for("Total CAPACITY", 15)) << t.screen();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string screen = t.screen();
        std::printf("[ down     ] the screen with fleet-b down:\n%s", screen.c_str());
        // Each of fleet-b's beside the screen, with since when it is down.
        int lines = 0, since = 0;
        std::istringstream in(screen);
        for (std::string row; std::getline(in, row);) {
            const std::string side = beside(row);
            // Position 1 means that exactly one character, the drive letter, comes before, as in
            // "D: fleet-b:/mnt/fleet-b/data". The name elsewhere in a row does not count.
            lines += side.find(": fleet-b:") == 1;
            since += side.find(": fleet-b:") == 1 && side.find("down since ") != std::string::npos;
        }
        EXPECT_GE(lines, 3) << screen;
        // Each of those lines must give the time, not just some of them.
        EXPECT_EQ(since, lines) << screen;
        t.keys("Escape");
        EXPECT_TRUE(t.wait_dead(10));
    }
    const Outcome c = volmeter({"--check", "--host", "^fleet-b$", "--mount", "/data$"});
    std::printf("[ down     ] %s", c.out.c_str());
    EXPECT_EQ(c.exit_code, 2);
    // The whole line is compared. U stands for a value that could not be determined, so the last
    // known figures are not passed off as current ones.
    EXPECT_EQ(c.out, "VOLMETER CRITICAL - fleet-b:/mnt/fleet-b/data not ready (" + seen + ") | 'fleet-b:/mnt/fleet-b/data'=U\n");
}

} // namespace
