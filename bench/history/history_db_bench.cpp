// The history database's costs, as figures; nothing here passes or fails
// on a timing.
//   1. The read of six filesystems' month of five-minute samples (and
//      their year of daily samples), with 1,100 other mount points' months
//      of five-minute samples in the database, against the same read with
//      only the six in it: in one process, and as a run of its own (open,
//      read) with its processor time and peak memory.
//   2. A store of six rows with its journal lines, in both databases.
//   3. Journals of 0, 10,000, 200,000 and 1,000,000 lines (26 drives every
//      five minutes): a run that opens the database and reads, and one
//      that makes the database from the journal and reads.
// Each run of its own is this program started again, so that its peak
// memory is its own. --busy keeps half the processors busy meanwhile.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/history/history_db.h"
#include "report/outputs.h"
#include "report/record.h"

namespace fs = std::filesystem;
namespace h = vm::history;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr long long kMinute = 60000;
constexpr long long kDay = h::kDayMs;
// At this step a day has 288 samples and kMonth 8,640 for each filesystem.
constexpr long long kStep = 5 * kMinute;
constexpr long long kMonth = 30 * kDay;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Takes a copy, so the caller's figures keep their order. With an even count it returns the upper
// of the two middle values: 1, 2, 3, 4 gives 3. No figures give 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// User and system time of this process so far, children not counted. It only grows, so callers
// take the difference of two readings around the work they measure.
double cpu_ms() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

// drive("/mnt/s", 3) is /mnt/s3 on /dev/disk3. Device names repeat between prefixes (/run/other/3
// is on /dev/disk3 as well), so only the mount tells such drives apart. A child run finds the
// stored rows only if it is given the same prefix.
h::Identity drive(const std::string& prefix, int i) {
    return h::Identity{prefix + std::to_string(i), "/dev/disk" + std::to_string(i), ""};
}

std::vector<h::Identity> drives(const std::string& prefix, int n) {
    std::vector<h::Identity> ids;
    for (int i = 0; i < n; ++i) ids.push_back(drive(prefix, i));
    return ids;
}

// Sample number k of a drive of fixed size whose used space grows by 1,000,000 bytes a step, so
// that a fit has a slope to find. For k = 2, used is 400,002,000,000, free 599,998,000,000 and
// avail 1,000,000,000 less than free. The values are unsigned: k must stay at or below 599,000, or
// avail wraps round.
h::Row row(const h::Identity& id, long long t, long long k) {
    const std::uint64_t size = 1000000000000ULL, used = 400000000000ULL + static_cast<std::uint64_t>(k) * 1000000ULL;
    return h::Row{id, h::Sample{t, size, size - used, size - used - 1000000000ULL}};
}

// Goes through record_json and iso_utc instead of a format of its own, and ends in a newline, so
// that lines can simply be joined. The type and the file counts are the same in every line; mount,
// device, time and sizes come from the row.
std::string journal_line(const h::Row& r) {
    vm::DriveRecord rec;
    rec.mount = r.id.mount;
    rec.device = r.id.device;
    rec.fstype = "ext4";
    rec.size = r.sample.size;
    rec.free = r.sample.free;
    rec.avail = r.sample.avail;
    rec.files = 61054976;
    rec.files_free = 60000000;
    return vm::record_json(rec, vm::iso_utc(r.sample.time_ms)) + "\n";
}

// --- the runs of their own ------------------------------------------------

// The high-water mark of this process's resident memory, KiB.
long peak_rss_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        // The match at position 0 is a test for the prefix. stol skips the blanks after the colon
        // and stops at the unit behind the number. Without such a line the result is 0.
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// What a run of the program does with its history: open (taking what the
// journal has that the database lacks), the month's fit of the surveyed
// drives and their year of days (the chart's).
int read_history(h::Database& db, long long now, int surveyed, const std::string& prefix) {
    std::vector<h::Fit> fit;
    std::vector<h::Series> year;
    const std::vector<h::Identity> ids = drives(prefix, surveyed);
    // Both reads ask for the same drives. If the fit fails, the daily read is left out and the
    // first error is returned, which becomes the child's exit status.
    int e = h::read_fit(db, ids, now - kMonth, now, now, fit);
    if (e == 0) e = h::read_daily(db, ids, now - 395 * kDay, now, year);
    return e;
}

// Runs in a child started by run_self. Standard output is the pipe back to the parent, which
// parses it as one number, so nothing else may be printed there. The peak is printed even after an
// error; the failure travels in the exit status.
int child_read(const std::string& dir, long long now, int surveyed, const std::string& prefix) {
    h::Database db;
    int e = h::open_history(dir + "/VOLMETER.db", dir + "/VOLMETER.jsonl", now, 0, db);
    if (e == 0) e = read_history(db, now, surveyed, prefix);
    std::printf("%ld\n", peak_rss_kib());
    return e;
}

// The same contract with run_self as child_read: one number on standard output, the error as exit
// status. The rows and their journal lines are built first, then handed to store together, the
// lines as a callback that appends them and reports 0 or an errno value.
int child_store(const std::string& dir, long long now, int surveyed, const std::string& prefix) {
    h::Database db;
    const std::string journal = dir + "/VOLMETER.jsonl";
    int e = h::open_history(dir + "/VOLMETER.db", journal, now, 0, db);
    std::vector<h::Row> rows;
    std::string text;
    for (const h::Identity& id : drives(prefix, surveyed)) {
        rows.push_back(row(id, now, 1));
        text += journal_line(rows.back());
    }
    if (e == 0) {
        e = h::store(db, rows, now, [&] {
            const int fd = ::open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) return errno;
            // A short write is not continued but reported as EIO, so a partly written batch of
            // lines makes the run count as failed.
            const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::close(fd);
            return whole ? 0 : EIO;
        }, text.size());
    }
    std::printf("%ld\n", peak_rss_kib());
    return e;
}

// ok starts out false, so the early returns of run_self, for a pipe or a spawn that failed, count
// as failed runs with zero figures.
struct Run {
    double wall_ms = 0, cpu_ms = 0;
    long peak_kib = 0;
    bool ok = false;
};

// Starts this program again with the given arguments, reads what it prints until the pipe closes,
// then waits for it. The modes in main test for argc == 6, so args must hold the mode and four
// more, even where a mode ignores some of them.
Run run_self(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The link names the running binary whatever argv[0] or the working directory is.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    argv.push_back(self.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The run says its own peak: wait4's would count the pages it shared
    // with this process before the exec.
    int out[2];
    if (pipe(out) != 0) return Run{};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output becomes the write end of the pipe; it has no use for the read
    // end.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    Run r;
    const auto t0 = Clock::now();
    pid_t pid = -1;
    const bool started = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv.data(), environ) == 0;
    // The parent's copy of the write end has to go before the read loop: while it is open, read
    // never reports the end and the loop would hang after the child has exited.
    close(out[1]);
    posix_spawn_file_actions_destroy(&fa);
    std::string said;
    char buf[256];
    for (ssize_t n; started && (n = read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    if (!started) return r;
    int status = 0;
    rusage ru{};
    // Gives the processor time of this one child, where getrusage with RUSAGE_CHILDREN would add
    // up all children waited for so far.
    wait4(pid, &status, 0, &ru);
    // Counted from before the spawn, so the wall time holds process start and exit too. The
    // --nothing runs show how much that is.
    r.wall_ms = ms_since(t0);
    r.cpu_ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
    r.peak_kib = std::atol(said.c_str());
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// The figures of one kind of run. A failed run still adds its numbers to the medians, but ok then
// stays false and text() says so. Each column has its own median, so the three figures in a line
// may come from different runs.
struct Runs {
    std::vector<double> wall, cpu, peak;
    bool ok = true;
    void add(const Run& r) {
        wall.push_back(r.wall_ms);
        cpu.push_back(r.cpu_ms);
        peak.push_back(static_cast<double>(r.peak_kib));
        ok = ok && r.ok;
    }
    std::string text() const {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%8.2f ms wall %8.2f ms cpu %7.0f KiB peak%s", median(wall), median(cpu), median(peak),
                      ok ? "" : "  (a run failed)");
        return buf;
    }
};

// --- the databases -------------------------------------------------------

void remove_database(const std::string& dir) {
    // The journal is left alone, since a rebuild reads it. Names that do not exist are no error
    // for fs::remove, so this also works before the first database is made.
    for (const char* end : {"", "-wal", "-shm", ".lock"}) fs::remove(dir + "/VOLMETER.db" + end);
}

// Whole KiB, rounded down: 1,535 bytes give 1. A missing file counts as 0, which is what the row
// for zero journal lines relies on.
long long file_kib(const std::string& path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? 0 : static_cast<long long>(n / 1024);
}

// Days of five-minute samples of each filesystem up to now, stored a
// filesystem at a time.
void fill(h::Database& db, const std::vector<h::Identity>& ids, long long now, long long days) {
    // One store call takes all rows of a filesystem. As t stays below now, the newest sample is
    // one step old: 30 days give 8,640 rows, k running from 0 to 8,639, and the time now itself
    // stays unused.
    for (const h::Identity& id : ids) {
        std::vector<h::Row> rows;
        long long k = 0;
        for (long long t = now - days * kDay; t < now; t += kStep) rows.push_back(row(id, t, k++));
        if (const int e = h::store(db, rows, now); e != 0) {
            std::fprintf(stderr, "store: %s (%s)\n", std::strerror(e), db.error.c_str());
            std::exit(1);
        }
    }
}

// The journal of n lines: 26 drives every five minutes, the newest now.
void write_journal(const std::string& path, long long n, long long now) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::vector<h::Identity> ids = drives("/mnt/d", 26);
    // Rounded up, so that the last step may be partial: 10,000 lines take 385 steps, 384 full ones
    // with 9,984 lines and a newest one with 16. The loop counts s down to 0, which writes the
    // oldest step first, and passes steps - s as k, so used space grows with time.
    const long long steps = (n + 25) / 26;
    long long lines = 0;
    for (long long s = steps - 1; s >= 0 && lines < n; --s) {
        for (std::size_t d = 0; d < ids.size() && lines < n; ++d, ++lines) out << journal_line(row(ids[d], now - s * kStep, steps - s));
    }
}

// Eight processors give four spinners; an unknown count, reported as 0, still gives one. The
// volatile counter keeps the endless loop from being optimised away. A spinner never returns from
// here, so only a signal ends it.
std::vector<pid_t> busy_processors() {
    std::vector<pid_t> spinners;
    const unsigned n = std::max(1u, std::thread::hardware_concurrency() / 2);
    for (unsigned i = 0; i < n; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            volatile unsigned long x = 0;
            for (;;) x = x + 1;
        }
        spinners.push_back(pid);
    }
    return spinners;
}

} // namespace

// Child modes come first and return. A new mode must do the same before the option loop: that loop
// takes any argument but --busy as the root folder, which is then deleted. The parent fills the
// databases, times reads and stores in its own process and in children, then goes on to the
// journals.
int main(int argc, char** argv) {
    // The runs of their own.
    if (argc == 6 && std::strcmp(argv[1], "--read") == 0) return child_read(argv[2], std::atoll(argv[3]), std::atoi(argv[4]), argv[5]);
    if (argc == 6 && std::strcmp(argv[1], "--open") == 0) {
        h::Database db;
        const int e = h::open_history(std::string(argv[2]) + "/VOLMETER.db", std::string(argv[2]) + "/VOLMETER.jsonl",
                                      std::atoll(argv[3]), 0, db);
        std::printf("%ld\n", peak_rss_kib());
        return e;
    }
    // The baseline: start, print and exit. Taking it from the other runs leaves what opening and
    // reading cost.
    if (argc == 6 && std::strcmp(argv[1], "--nothing") == 0) {
        std::printf("%ld\n", peak_rss_kib());
        return 0;
    }
    if (argc == 6 && std::strcmp(argv[1], "--store") == 0) return child_store(argv[2], std::atoll(argv[3]), std::atoi(argv[4]), argv[5]);
    // With the database gone, open_history has only the journal to work from; after that the run
    // is the same as --read.
    if (argc == 6 && std::strcmp(argv[1], "--rebuild") == 0) {
        remove_database(argv[2]);
        return child_read(argv[2], std::atoll(argv[3]), std::atoi(argv[4]), argv[5]);
    }
    bool busy = false;
    std::string root = (fs::temp_directory_path() / "volmeter-history-bench").string();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--busy") == 0) busy = true;
        else root = argv[i];
    }
    // Deleted whole here and again at the end, so a root given on the command line must not hold
    // anything worth keeping.
    fs::remove_all(root);
    fs::create_directories(root);
    // Cut to whole seconds: 1,234,567 becomes 1,234,000. This one value is used for filling and
    // passed to the read runs, so they ask for exactly the window that was filled.
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count() / 1000 * 1000;
    const std::string now_text = std::to_string(now);
    std::vector<pid_t> spinners;
    if (busy) spinners = busy_processors();
    std::printf("history database bench, %s, %u processors\n", busy ? "half the processors busy" : "quiet machine",
                std::thread::hardware_concurrency());

    // 1. Six surveyed filesystems alone, and beside 1,100 others.
    const std::string alone = root + "/alone", crowded = root + "/crowded";
    fs::create_directories(alone);
    fs::create_directories(crowded);
    const std::vector<h::Identity> six = drives("/mnt/s", 6);
    {
        // The block ends the life of this Database before the file's size is read and before other
        // processes open it.
        h::Database db;
        h::open_history(alone + "/VOLMETER.db", alone + "/VOLMETER.jsonl", now, 0, db);
        fill(db, six, now, 35);
    }
    {
        const auto t0 = Clock::now();
        const double c0 = cpu_ms();
        h::Database db;
        h::open_history(crowded + "/VOLMETER.db", crowded + "/VOLMETER.jsonl", now, 0, db);
        const std::vector<h::Identity> others = drives("/run/other/", 1100);
        // The six are stored between two halves of 550 others, so their rows are neither the first
        // nor the last written.
        fill(db, std::vector<h::Identity>(others.begin(), others.begin() + 550), now, 30);
        fill(db, six, now, 35);
        fill(db, std::vector<h::Identity>(others.begin() + 550, others.end()), now, 30);
        // The row count is worked out, not read back: 1,100 x 8,640 plus 6 x (8,640 + 5) is
        // 9,555,870. It has to be changed along with the days passed to fill.
        std::printf("the six: 35 days of five-minute samples (the five oldest thinned to one a day); 1,100 others: 30 days of\n"
                    "five-minute samples; %lld rows stored in %.1f s (%.1f s cpu)\n",
                    1100LL * (kMonth / kStep) + 6 * (30 * kDay / kStep + 5), ms_since(t0) / 1e3, (cpu_ms() - c0) / 1e3);
    }
    std::printf("database files: alone %lld KiB, crowded %lld KiB\n", file_kib(alone + "/VOLMETER.db"),
                file_kib(crowded + "/VOLMETER.db"));

    {
        // In one process, database open: the read itself, interleaved.
        h::Database a, c;
        h::open_history(alone + "/VOLMETER.db", alone + "/VOLMETER.jsonl", now, 0, a);
        h::open_history(crowded + "/VOLMETER.db", crowded + "/VOLMETER.jsonl", now, 0, c);
        std::vector<double> wall[2][3], cpu[2][3];
        h::ReadCost cost[2][3];
        // Both databases take their turn in every round. An odd number of rounds gives a true
        // middle value, and a slow first round hardly moves it.
        for (int i = 0; i < 41; ++i) {
            for (int k = 0; k < 2; ++k) {
                h::Database& db = k == 0 ? a : c;
                for (int what = 0; what < 3; ++what) {
                    std::vector<h::Series> series;
                    std::vector<h::Fit> fit;
                    // Fresh for each read, so the rows and steps printed are those of the last
                    // round alone.
                    cost[k][what] = h::ReadCost{};
                    const auto t0 = Clock::now();
                    const double c0 = cpu_ms();
                    // The numbers 0, 1 and 2 must keep the order of the names in whats below. The
                    // first two reads cover the same month, once as all its samples and once as a
                    // fit.
                    if (what == 0) h::read_samples(db, six, now - kMonth, now, series, &cost[k][what]);
                    if (what == 1) h::read_fit(db, six, now - kMonth, now, now, fit, &cost[k][what]);
                    if (what == 2) h::read_daily(db, six, now - 395 * kDay, now, series, &cost[k][what]);
                    wall[k][what].push_back(ms_since(t0));
                    cpu[k][what].push_back(cpu_ms() - c0);
                }
            }
        }
        const char* whats[] = {"every sample of the month", "the month's fit", "the year's days"};
        for (int what = 0; what < 3; ++what) {
            for (int k = 0; k < 2; ++k) {
                std::printf("in process, %-26s %-13s %8.3f ms wall %8.3f ms cpu  (%lld rows, %lld steps)\n", whats[what],
                            k == 0 ? "alone:" : "beside 1,100:", median(wall[k][what]), median(cpu[k][what]),
                            cost[k][what].rows, cost[k][what].steps);
            }
        }
    }
    // Index 0 is the database with the six alone, 1 the crowded one; in bare, 0 is the empty run
    // and the two databases follow.
    Runs read_runs[2], store_runs[2], bare[3];
    for (int i = 0; i < 11; ++i) {
        bare[0].add(run_self({"--nothing", alone, now_text, "6", "/mnt/s"}));
        bare[1].add(run_self({"--open", alone, now_text, "6", "/mnt/s"}));
        bare[2].add(run_self({"--open", crowded, now_text, "6", "/mnt/s"}));
        read_runs[0].add(run_self({"--read", alone, now_text, "6", "/mnt/s"}));
        read_runs[1].add(run_self({"--read", crowded, now_text, "6", "/mnt/s"}));
    }
    std::printf("a run of this program that does nothing:                           %s\n", bare[0].text().c_str());
    std::printf("a run that only opens the database, alone:                         %s\n", bare[1].text().c_str());
    std::printf("a run that only opens the database, beside 1,100:                  %s\n", bare[2].text().c_str());
    std::printf("a run that opens, fits the month and reads the year, alone:        %s\n", read_runs[0].text().c_str());
    std::printf("a run that opens, fits the month and reads the year, beside 1,100: %s\n", read_runs[1].text().c_str());
    for (int i = 0; i < 11; ++i) {
        // Each round stores one second later than the one before, from now + 1 s to now + 11 s, so
        // no round repeats a time already stored.
        const std::string t = std::to_string(now + (i + 1) * 1000);
        store_runs[0].add(run_self({"--store", alone, t, "6", "/mnt/s"}));
        store_runs[1].add(run_self({"--store", crowded, t, "6", "/mnt/s"}));
    }
    std::printf("a run that opens and stores six rows, alone:                       %s\n", store_runs[0].text().c_str());
    std::printf("a run that opens and stores six rows, beside 1,100:                %s\n", store_runs[1].text().c_str());
    {
        h::Database a, c;
        h::open_history(alone + "/VOLMETER.db", alone + "/VOLMETER.jsonl", now, 0, a);
        h::open_history(crowded + "/VOLMETER.db", crowded + "/VOLMETER.jsonl", now, 0, c);
        std::vector<double> wall[2], cpu[2];
        for (int i = 0; i < 101; ++i) {
            for (int k = 0; k < 2; ++k) {
                std::vector<h::Row> rows;
                // These times start 100 s after now, beyond those of the child runs above, and so
                // are new to both databases as well. Building the rows stays outside the timing.
                for (const h::Identity& id : six) rows.push_back(row(id, now + (100 + i) * 1000, 2));
                const auto t0 = Clock::now();
                const double c0 = cpu_ms();
                // No journal callback here, unlike in child_store: this is the database's part of
                // a store only.
                h::store(k == 0 ? a : c, rows, now + (100 + i) * 1000);
                wall[k].push_back(ms_since(t0));
                cpu[k].push_back(cpu_ms() - c0);
            }
        }
        for (int k = 0; k < 2; ++k) {
            const auto t0 = Clock::now();
            const double c0 = cpu_ms();
            // Run once for each database, so this is a single figure and not a median; it comes
            // after all the stores.
            const int e = h::check_integrity(k == 0 ? a : c);
            std::printf("the daily integrity check, %-13s %8.1f ms wall %8.1f ms cpu%s\n", k == 0 ? "alone:" : "beside 1,100:",
                        ms_since(t0), cpu_ms() - c0, e == 0 ? "" : "  (failed)");
        }
        std::printf("a store of six rows (in process), alone:        %8.3f ms wall %8.3f ms cpu\n", median(wall[0]), median(cpu[0]));
        std::printf("a store of six rows (in process), beside 1,100: %8.3f ms wall %8.3f ms cpu\n", median(wall[1]), median(cpu[1]));
    }
    // Removed before the long journals are written, so that the disk need not hold both.
    fs::remove_all(alone);
    fs::remove_all(crowded);

    // 3. Journals of growing length.
    std::printf("\n26 drives every five minutes: a run that opens (the database up to date) and reads the month's fit and the year's\n"
                "days, and one that makes the database from the journal first\n");
    std::printf("journal lines | journal MB | database KiB | open and read                                    | make from the journal and read\n");
    for (const long long n : {0LL, 10000LL, 200000LL, 1000000LL}) {
        const std::string dir = root + "/j" + std::to_string(n);
        fs::create_directories(dir);
        if (n > 0) write_journal(dir + "/VOLMETER.jsonl", n, now);
        Runs read, rebuild;
        // The rebuilds have to come first: the last one leaves the up-to-date database that the
        // read runs open. The other way round, the first read would have to make it. The 26 and
        // /mnt/d match the drives in write_journal.
        for (int i = 0; i < 3; ++i) rebuild.add(run_self({"--rebuild", dir, now_text, "26", "/mnt/d"}));
        for (int i = 0; i < 7; ++i) read.add(run_self({"--read", dir, now_text, "26", "/mnt/d"}));
        std::printf("%13lld | %10.1f | %12lld | %s | %s\n", n, static_cast<double>(file_kib(dir + "/VOLMETER.jsonl")) / 1024,
                    file_kib(dir + "/VOLMETER.db"), read.text().c_str(), rebuild.text().c_str());
        fs::remove_all(dir);
    }
    for (const pid_t pid : spinners) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    fs::remove_all(root);
    return 0;
}
