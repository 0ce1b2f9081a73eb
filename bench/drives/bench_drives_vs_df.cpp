// Wall time and peak memory of `volmeter /A` against `df -B1` on the same
// set of mounts, alternating runs, as ratios measured in one run.
//
// As root, in a private mount namespace with twelve tmpfs mounts; else on
// the drives the mount table gives this machine. Runs: BENCH_RUNS (25).
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/mounts.h"

namespace fs = std::filesystem;

namespace {

struct Sample {
    double ms = 0;
    long max_rss_kb = 0;
    int status = 0;
};

Sample run(const std::vector<std::string>& argv) {
    Sample s;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(0); // no keyboard
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1); // not a terminal
        dup2(null_fd, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    rusage ru{};
    wait4(pid, &s.status, 0, &ru);
    s.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    s.max_rss_kb = ru.ru_maxrss;
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string read_all(const char* path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

int main() {
    const int runs = std::getenv("BENCH_RUNS") ? std::max(1, std::atoi(std::getenv("BENCH_RUNS"))) : 25;
    std::vector<std::string> mounts;
    std::string where;
    if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("bench", "/mnt", "tmpfs", 0, "size=1m") == 0) {
        for (int i = 0; i < 12; ++i) {
            const std::string dir = "/mnt/vb" + std::to_string(i);
            fs::create_directories(dir);
            const std::string size = "size=" + std::to_string(8 * (i + 1)) + "m";
            if (mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()) == 0) mounts.push_back(dir);
        }
        where = "twelve tmpfs mounts in a private mount namespace";
    } else {
        const auto map = vm::host::assign_drive_letters(vm::host::parse_mountinfo(read_all("/proc/self/mountinfo")));
        for (const auto& s : map.slots) {
            if (s.assigned) mounts.push_back(s.path);
        }
        where = "this machine's drives";
    }
    if (mounts.empty()) {
        std::fprintf(stderr, "no mounts to measure\n");
        return 1;
    }
    std::string drives;
    for (std::size_t i = 0; i < mounts.size() && i < 24; ++i) {
        if (!drives.empty()) drives += ';';
        drives += static_cast<char>('C' + i);
        drives += '=' + mounts[i];
    }
    setenv("VOLMETER_DRIVES", drives.c_str(), 1);

    // A copy beside its help file in a folder of its own, where the store
    // file grows.
    char tmpl[] = "/tmp/vmbench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const std::string dir = tmpl;
    fs::copy_file(BENCH_VOLMETER, dir + "/volmeter");
    fs::copy_file(BENCH_HELP_FILE, dir + "/VOLMETER.HLP");
    setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);

    std::vector<std::string> vm_args = {dir + "/volmeter", "/A"};
    std::vector<std::string> df_args = {"/usr/bin/df", "-B1"};
    df_args.insert(df_args.end(), mounts.begin(), mounts.end());

    run(vm_args); // warm the caches of both once
    run(df_args);
    std::vector<double> vm_ms, df_ms;
    long vm_rss = 0, df_rss = 0;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        const Sample a = run(vm_args);
        const Sample b = run(df_args);
        failures += (a.status != 0) + (b.status != 0);
        vm_ms.push_back(a.ms);
        df_ms.push_back(b.ms);
        vm_rss = std::max(vm_rss, a.max_rss_kb);
        df_rss = std::max(df_rss, b.max_rss_kb);
    }
    const std::string store = read_all((dir + "/VOLMETER.dat").c_str());
    fs::remove_all(dir);

    std::printf("volmeter /A against df -B1 on %zu mounts (%s), %d alternating runs each\n", mounts.size(),
                where.c_str(), runs);
    std::printf("  %-14s %10s %14s\n", "", "wall ms", "peak RSS KiB");
    std::printf("  %-14s %10.2f %14ld\n", "volmeter /A", median(vm_ms), vm_rss);
    std::printf("  %-14s %10.2f %14ld\n", "df -B1", median(df_ms), df_rss);
    std::printf("  %-14s %10.2f %14.2f\n", "ratio", median(vm_ms) / median(df_ms),
                static_cast<double>(vm_rss) / static_cast<double>(df_rss));
    std::printf("  (medians of wall time; peak RSS of the process itself, not of its helper)\n");
    std::printf("  store file: %zu bytes after %d runs; failed runs: %d\n", store.size(), runs + 1, failures);
    return failures == 0 ? 0 : 1;
}
