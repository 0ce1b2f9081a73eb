// A sample log of 1,000,000 lines (26 drives, hourly samples over about
// four and a half years): time and peak memory to read its history, to
// open F6 on it, and the real program's --json with and without it.
// Figures only; nothing here passes or fails on a timing.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "display/history_window.h"
#include "frame/volmeter.h"
#include "report/history.h"
#include "report/outputs.h"
#include "sim/sim_pc.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One generated log serves three measurements in turn: read_history called directly, the history
// window opened by F6 in a run on the simulated PC, and the real program started as a child
// process. main must write the log first, because the later steps read it or a copy of it. The
// mount paths tie the parts together: mount_of names them in the log lines and on the simulated
// drives, and the copy for the real program has their root replaced by the temporary folder. Times
// are reported as medians or single openings, memory as high-water marks.
constexpr int kDrives = 26;
constexpr long long kLines = 1000000;
constexpr long long kHour = 3600000;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The vector is taken by value because sorting must not disturb the caller's order: main still
// prints reads.front() as the first read. For an even count this gives the upper of the two middle
// values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The high-water mark of this process's resident memory, KiB.
long peak_rss_kib() {
    // This mark does not fall when memory is freed, so a difference between two calls shows growth
    // beyond the earlier peak, not what a step allocated. Where the line cannot be found the
    // result is 0.
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

std::string mount_of(int d, const std::string& root) { return root + "/disk" + std::to_string(d); }

// Streams the log to path: the oldest line first, the newest an hour ago.
long long write_log(const std::string& path, long long now_ms, const std::string& root) {
    std::ofstream out(path, std::ios::binary);
    // The division drops the remainder: 1,000,000 / 26 gives 38,461 hours, so 999,986 lines are
    // written, about 4.4 years of samples. The callers use the returned count.
    const long long hours = kLines / kDrives;
    long long lines = 0;
    for (long long h = hours; h >= 1; --h) {
        for (int d = 0; d < kDrives && lines < kLines; ++d, ++lines) {
            vm::DriveRecord r;
            r.letter = static_cast<char>('A' + d);
            r.mount = mount_of(d, root);
            r.device = "/dev/sd" + std::string(1, static_cast<char>('a' + d)) + "1";
            r.fstype = "ext4";
            r.size = 1000000000000ULL;
            // Free space shrinks by 1,000,000 bytes an hour towards the present, from
            // 638,461,000,000 at the oldest sample to 600,001,000,000 an hour ago. That leads up
            // to the 600,000,000,000 free bytes main gives the simulated drives.
            r.free = r.avail = r.size - 400000000000ULL + static_cast<std::uint64_t>(h) * 1000000ULL;
            r.files = 61054976;
            r.files_free = 60000000;
            out << vm::record_json(r, vm::iso_utc(now_ms - h * kHour)) << '\n';
        }
    }
    return lines;
}

struct Run {
    double ms = 0;
    long rss_kib = 0;
};

// Runs the program in a forked child and measures it from outside, so the time includes fork, exec
// and exit. argv[0] must be a path, as execv does not search PATH.
Run run_program(const std::vector<std::string>& argv, const std::string& drives) {
    Run r;
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        // Set after the fork, so the variable reaches the program without changing this process's
        // own environment.
        setenv("VOLMETER_DRIVES", drives.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached when execv fails. _exit leaves without running the exit handlers or flushing the
        // stdio buffers copied from the parent, which would print its pending output twice.
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    // wait4 gives the usage of this child. The total for all children would keep the largest peak
    // so far, and a run without the log would then show the peak of an earlier run with it.
    wait4(pid, &status, 0, &ru);
    r.ms = ms_since(t0);
    r.rss_kib = ru.ru_maxrss;
    return r;
}

} // namespace

int main() {
    const long before_kib = peak_rss_kib();
    vm::SimPC pc;
    pc.set_date_time(2026, 12, 20, 12, 0, 0);
    vm::set_platform(pc);
    const long long now = pc.unix_time_ms();
    const std::string log_dos = "C:\\TOOLS\\VOLMETER.jsonl";
    const std::string log_host = pc.host_path(log_dos).string();
    // An ofstream does not create folders, so the log's parent folder has to exist before
    // write_log opens the file.
    fs::create_directories(fs::path(log_host).parent_path());
    const std::string root = "/mnt/bench";
    const auto g0 = Clock::now();
    const long long lines = write_log(log_host, now, root);
    const double gen_ms = ms_since(g0);
    const auto bytes = fs::file_size(log_host);
    std::printf("sample log: %lld lines, %.1f MB, %d drives, hourly samples over %.1f years (written in %.0f ms)\n", lines,
                static_cast<double>(bytes) / 1e6, kDrives, static_cast<double>(lines / kDrives) / 24 / 365.25, gen_ms);

    // Reading the history: the first read, then repeated ones.
    const long rss0 = peak_rss_kib();
    std::vector<double> reads;
    long long looked_at = 0;
    for (int i = 0; i < 9; ++i) {
        const auto t0 = Clock::now();
        const vm::History h = vm::read_history(log_dos, now, 0);
        reads.push_back(ms_since(t0));
        looked_at = h.lines_read;
    }
    const long rss1 = peak_rss_kib();
    std::printf("read_history: %.2f ms median of %zu reads (first %.2f ms); lines looked at %lld of %lld; "
                "peak memory grew by %ld KiB (process peak %ld KiB, %ld before the log was written)\n",
                median(reads), reads.size(), reads.front(), looked_at, lines, rss1 - rss0, rss1, before_kib);

    // F6 on the simulated PC: from the key to the window on the screen,
    // first with the log still unread, then again.
    for (int d = 0; d < kDrives; ++d) {
        pc.add_drive_bytes(d + 1, 1000000000000ULL, 600000000000ULL);
        // The same mount names as in the log lines, so that the drives on screen and the logged
        // samples name the same places.
        pc.drives[static_cast<std::size_t>(d + 1)].info.mount = mount_of(d, root);
    }
    pc.logical_drives = 26;
    pc.write_file("C:\\TOOLS\\VOLMETER.EXE", "program");
    pc.key(' '); // the notice that there is no help file
    pc.key('d');
    for (int i = 0; i < 2; ++i) {
        // All keys are queued before the program starts. Each F6 is followed by Esc (27), so the
        // window can close before the second opening is timed.
        pc.press(vm::scan::F6);
        pc.key(27);
    }
    std::vector<double> opens;
    Clock::time_point asked{};
    bool open = false;
    // Called when the program waits for a key. The time of an opening runs from the end of the
    // previous wait callback to the first wait with the window's title in row 3; open keeps
    // further waits in the same window from counting as new openings.
    pc.on_wait = [&](vm::SimPC& p) {
        const bool shown = p.row_text(3).find("History of DRIVE") != std::string::npos;
        if (shown && !open) opens.push_back(ms_since(asked));
        open = shown;
        asked = Clock::now();
    };
    vm::run_volmeter(pc, {"A-Z"});
    pc.on_wait = nullptr;
    // Both figures are needed, so nothing is printed if the window was not seen to open exactly
    // twice.
    if (opens.size() == 2) {
        std::printf("F6 on the simulated PC: %.2f ms to the window with the log unread, %.2f ms again\n", opens[0], opens[1]);
    }

    // The real program: --json of 26 drives, with the log beside it and without.
    const std::string dir = fs::temp_directory_path() / ("vmhist-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(BENCH_VOLMETER, dir + "/volmeter");
    std::string drives;
    for (int d = 0; d < kDrives; ++d) {
        fs::create_directories(dir + "/disk" + std::to_string(d));
        // Builds a list such as A=<dir>/disk0;B=<dir>/disk1, with a semicolon before every entry
        // but the first. The folders must exist before the program is run on them.
        drives += (d ? ";" : "") + std::string(1, static_cast<char>('A' + d)) + "=" + dir + "/disk" + std::to_string(d);
    }
    {
        // The same log for the drives of that folder.
        std::ifstream in(log_host, std::ios::binary);
        std::ofstream out(dir + "/VOLMETER.jsonl", std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find(root);
            // Only the first occurrence of the root is replaced, turning /mnt/bench/disk0 into
            // disk0 under the temporary folder. A line without it is copied as it is.
            if (at != std::string::npos) line.replace(at, root.size(), dir);
            out << line << '\n';
        }
    }
    std::vector<double> with_ms, without_ms;
    long with_rss = 0, without_rss = 0;
    const std::string moved = dir + "/VOLMETER.jsonl.away";
    for (int i = 0; i < 15; ++i) {
        const Run a = run_program({dir + "/volmeter", "--json"}, drives);
        // Renaming within one folder hides the log without copying its data. It must be put back
        // before the next round, which starts with the run that reads it.
        fs::rename(dir + "/VOLMETER.jsonl", moved);
        const Run b = run_program({dir + "/volmeter", "--json"}, drives);
        fs::rename(moved, dir + "/VOLMETER.jsonl");
        with_ms.push_back(a.ms);
        without_ms.push_back(b.ms);
        with_rss = std::max(with_rss, a.rss_kib);
        without_rss = std::max(without_rss, b.rss_kib);
    }
    std::printf("volmeter --json, 26 drives, alternating runs: %.2f ms and %ld KiB peak with the million-line log, "
                "%.2f ms and %ld KiB without it (medians of %zu; peak the largest)\n",
                median(with_ms), with_rss, median(without_ms), without_rss, with_ms.size());
    fs::remove_all(dir);
    fs::remove(log_host);
    return 0;
}
