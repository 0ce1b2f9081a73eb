// `volmeter /A` and `volmeter --json` against `df -B1` and `duf -json` on
// the same mounts: wall time and peak memory as ratios, measured side by
// side in one run (interleaved runs, medians). Scenarios:
//   labelled   two labelled ext4 images (one of them the selected drive) and
//              eight tmpfs mounts, with a developer's long PATH and a short one
//   many       1,500 mounts, of which 24 get letters; df lists them all
// As root in a private mount namespace; without root it says why and
// measures this machine's drives only. Runs: BENCH_RUNS (25).
// The lines that start with "ratio" are what scripts/bench.sh sums up.
#include <fcntl.h>
#include <signal.h>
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
#include <string>
#include <vector>

#include "bench/common/runs.h"

namespace fs = std::filesystem;
using bench::CpuAccount;
using bench::Sample;
using bench::run;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

struct Tool {
    Tool(std::string n, std::vector<std::string> a) : name(std::move(n)), argv(std::move(a)) {}
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> ms{};
    std::vector<double> cpu{};
    std::vector<double> rss{};
    int failures = 0;
};

// Interleaved: one run of each tool in turn, so that what else the machine
// does falls on all of them alike. Tools: [0] volmeter /A, [1] df, [2] duf
// -json where there, then more of volmeter.
void measure(const char* title, const char* key, std::vector<Tool>& tools, const std::vector<std::string>& env, int runs,
             bool have_duf) {
    for (auto& t : tools) run(t.argv, env); // warm the caches once
    for (int i = 0; i < runs; ++i) {
        for (auto& t : tools) {
            const Sample s = run(t.argv, env);
            t.failures += s.status != 0 && !(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 3);
            t.ms.push_back(s.ms);
            if (s.cpu_ms >= 0) t.cpu.push_back(s.cpu_ms);
            t.rss.push_back(static_cast<double>(s.max_rss_kb));
        }
    }
    std::printf("\n%s (%d interleaved runs each, medians)\n", title, runs);
    std::printf("  %-26s %9s %9s %9s %9s %9s\n", "", "wall ms", "cpu ms", "peak KiB", "x df", "cpu x df");
    const double df_ms = median(tools[1].ms), df_rss = median(tools[1].rss), df_cpu = median(tools[1].cpu);
    for (const auto& t : tools) {
        std::printf("  %-26s %9.2f %9.2f %9.0f %9.2f %9.2f%s\n", t.name.c_str(), median(t.ms), median(t.cpu), median(t.rss),
                    median(t.ms) / df_ms, df_cpu > 0 ? median(t.cpu) / df_cpu : 0.0, t.failures ? "  (some runs failed)" : "");
    }
    const auto ratio_line = [&](const Tool& t) {
        std::printf("ratio %s %s: time %.2f x df", key, t.name.c_str(), median(t.ms) / df_ms);
        if (have_duf) std::printf(", %.2f x duf", median(t.ms) / median(tools[2].ms));
        if (df_cpu > 0) std::printf("; processor time %.2f x df", median(t.cpu) / df_cpu);
        std::printf("; memory %.2f x df", median(t.rss) / df_rss);
        if (have_duf) std::printf(", %.2f x duf", median(t.rss) / median(tools[2].rss));
        std::printf("\n");
    };
    for (const auto& t : tools) {
        if (t.name.starts_with("volmeter")) ratio_line(t);
    }
}

std::string long_path(const std::string& program_dir) {
    // A developer's PATH: tool folders before the system's, /bin and
    // /usr/bin both (one directory where /bin is a link).
    std::string p = program_dir;
    for (const char* d : {"/root/.cargo/bin", "/root/.pyenv/shims", "/root/.pyenv/bin", "/usr/local/cuda/bin",
                          "/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin",
                          "/usr/games", "/usr/local/games", "/snap/bin", "/opt/bin"}) {
        p += ':';
        p += d;
    }
    return p;
}

} // namespace

// Half the processors this process may use kept busy, while it lives.
struct BusyHalf {
    std::vector<pid_t> spinners;
    BusyHalf() {
        cpu_set_t set;
        const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
        for (int i = 0; i < std::max(1, cpus / 2); ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long n = 0;
                for (;;) n = n + 1;
            }
            if (pid > 0) spinners.push_back(pid);
        }
    }
    ~BusyHalf() {
        for (const pid_t pid : spinners) kill(pid, SIGKILL);
        for (const pid_t pid : spinners) waitpid(pid, nullptr, 0);
    }
    int count() const { return static_cast<int>(spinners.size()); }
};

int main() {
    const int runs = std::getenv("BENCH_RUNS") ? std::max(1, std::atoi(std::getenv("BENCH_RUNS"))) : 25;
    CpuAccount account;
    if (account.ok) bench::cpu_account = &account;
    else std::printf("no cgroup to count the helpers' processor time in: cpu columns left out\n");
    const bool have_duf = access("/usr/bin/duf", X_OK) == 0;

    // A copy beside its help file in a folder of its own, where the store
    // file grows.
    char tmpl[] = "/tmp/vmbench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const std::string dir = tmpl;
    fs::copy_file(BENCH_VOLMETER, dir + "/volmeter");
    fs::copy_file(BENCH_HELP_FILE, dir + "/VOLMETER.HLP");
    const std::vector<std::string> base_env = {"HOME=" + dir, "TERM=dumb", "LANG=C.UTF-8"};
    // --json from a folder of its own: no sample log grows beside it (with
    // one, its history is read as well).
    const std::string jdir = dir + "/json";
    fs::create_directories(jdir);
    fs::copy_file(BENCH_VOLMETER, jdir + "/volmeter");

    const auto tool_set = [&](const std::vector<std::string>& volmeter_args, const std::vector<std::string>& df,
                              const std::vector<std::string>& duf, const std::vector<std::string>& json_args) {
        std::string name = "volmeter";
        for (const auto& a : volmeter_args) name += " " + a;
        std::vector<Tool> tools = {{name, {dir + "/volmeter"}}, {"df -B1", df}};
        tools[0].argv.insert(tools[0].argv.end(), volmeter_args.begin(), volmeter_args.end());
        if (have_duf) tools.emplace_back("duf -json", duf);
        std::string json_name = "volmeter";
        for (const auto& a : json_args) json_name += " " + a;
        tools.emplace_back(json_name, std::vector<std::string>{jdir + "/volmeter"});
        tools.back().argv.insert(tools.back().argv.end(), json_args.begin(), json_args.end());
        return tools;
    };

    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("bench", "/mnt", "ramfs", 0, nullptr) != 0) {
        std::printf("not root or no private mount namespace: measuring this machine's drives only\n");
        auto tools = tool_set({"/A"}, {"/usr/bin/df", "-B1"}, {"/usr/bin/duf", "-json"}, {"--json"});
        auto env = base_env;
        env.push_back("PATH=" + dir + ":/usr/bin");
        measure("this machine's drives", "machine", tools, env, runs, have_duf);
        fs::remove_all(dir);
        return 0;
    }

    // Scenario 1: two labelled ext4 images and eight tmpfs mounts. /mnt is
    // a ramfs, which takes no letter: C: is /, D: the first image.
    std::vector<std::string> mounts;
    for (const char* name : {"a", "b"}) {
        const std::string image = "/mnt/" + std::string(name) + ".img", point = "/mnt/data-" + std::string(name);
        fs::create_directories(point);
        if (sh("truncate -s 64M " + image) && sh("mkfs.ext4 -q -F -L LABEL_" + std::string(name) + " " + image) &&
            sh("mount -o loop " + image + " " + point)) {
            mounts.push_back(point);
        }
    }
    const bool labelled = mounts.size() == 2;
    for (int i = 0; i < 8; ++i) {
        const std::string point = "/mnt/t" + std::to_string(i);
        fs::create_directories(point);
        if (mount("tmpfs", point.c_str(), "tmpfs", 0, "size=16m") == 0) mounts.push_back(point);
    }
    // The range D-Z leaves out / and selects D:, whose label the screen shows.
    std::vector<std::string> df = {"/usr/bin/df", "-B1"}, duf = {"/usr/bin/duf", "-json"};
    df.insert(df.end(), mounts.begin(), mounts.end());
    duf.insert(duf.end(), mounts.begin(), mounts.end());
    std::printf("%zu mounts%s; volmeter surveys D-Z (D: the selected drive, an ext4 image)\n", mounts.size(),
                labelled ? ", two of them labelled ext4 images" : " (no loop devices: tmpfs only)");
    // A copy whose store lands in memory (the ramfs): what the run costs
    // without waiting for the disk to take the store.
    const std::string mdir = "/mnt/store";
    fs::create_directories(mdir);
    fs::copy_file(BENCH_VOLMETER, mdir + "/volmeter");
    fs::copy_file(BENCH_HELP_FILE, mdir + "/VOLMETER.HLP");
    for (const bool long_one : {true, false}) {
        auto tools = tool_set({"/A", "D-Z"}, df, duf, {"--json", "D-Z"});
        tools.insert(tools.end() - 1, Tool("volmeter /A D-Z, store in memory", {mdir + "/volmeter", "/A", "D-Z"}));
        auto env = base_env;
        env.push_back("PATH=" + (long_one ? long_path(dir) : dir + ":/usr/bin"));
        measure(long_one ? "labelled ext4 and tmpfs, a developer's PATH (15 entries)"
                         : "labelled ext4 and tmpfs, a short PATH (2 entries)",
                long_one ? "labelled-long-path" : "labelled-short-path", tools, env, runs, have_duf);
    }
    {
        // The same with half of the processors busy.
        auto tools = tool_set({"/A", "D-Z"}, df, duf, {"--json", "D-Z"});
        auto env = base_env;
        env.push_back("PATH=" + long_path(dir));
        const BusyHalf busy;
        char title[96];
        std::snprintf(title, sizeof title, "the same, a developer's PATH, with %d busy processes (half the processors)",
                      busy.count());
        measure(title, "labelled-half-busy", tools, env, runs, have_duf);
    }
    for (const auto& m : mounts) umount2(m.c_str(), MNT_DETACH);

    // Scenario 2: 1,500 mounts.
    int made = 0;
    fs::create_directories("/mnt/many");
    for (int i = 0; i < 1500; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/mnt/many/m%04d", i);
        fs::create_directories(name);
        made += mount("tmpfs", name, "tmpfs", 0, "size=1m") == 0;
    }
    auto tools = tool_set({"/A"}, {"/usr/bin/df", "-B1"}, {"/usr/bin/duf", "-json"}, {"--json"});
    tools[1].name = "df -B1 (all mounts)";
    auto env = base_env;
    env.push_back("PATH=" + dir + ":/usr/bin");
    char title[80];
    std::snprintf(title, sizeof title, "%d tmpfs mounts (24 get letters), short PATH", made);
    measure(title, "1500-mounts", tools, env, std::max(5, runs / 2), have_duf);

    std::printf("\n  (peak memory: the process with the helpers it reaped)\n");
    fs::remove_all(dir);
    return 0;
}
