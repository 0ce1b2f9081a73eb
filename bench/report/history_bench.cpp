// What reading the history costs the program, as figures (nothing here
// passes or fails on a timing):
//   1. volmeter --json and --check --days of six surveyed drives whose
//      state folder holds a month of five-minute samples of them and of
//      1,100 other mount points (about 163,000 journal lines), against the
//      same runs with no history at all; interleaved, medians, wall and
//      processor time (helpers included), and the ratio (the goal is 2 x).
//   2. Journals of 0, 10,000, 200,000 and 1,000,000 lines (the six drives
//      and 20 others every five minutes): the first --json, which makes
//      the database from the journal, and then --json with it up to date.
// As root in a private mount namespace (tmpfs drives); without root it
// says why and stops. Runs: BENCH_RUNS (25).
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/runs.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSurveyed = 6;
constexpr long long kStepS = 300; // five minutes
constexpr long long kMonthS = 30 * 86400LL;

std::string iso(long long unix_s) {
    const std::time_t t = static_cast<std::time_t>(unix_s);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// A journal line as the program writes it.
std::string line(long long t, const std::string& mount, unsigned long long used) {
    const unsigned long long size = 16777216ULL * 64;
    return "{\"time\":\"" + iso(t) + "\",\"letter\":\"C\",\"mount\":\"" + mount +
           "\",\"device\":\"tmpfs\",\"fstype\":\"tmpfs\",\"label\":\"\",\"readonly\":false,\"status\":\"ok\",\"size\":" +
           std::to_string(size) + ",\"free\":" + std::to_string(size - used) + ",\"avail\":" + std::to_string(size - used) +
           ",\"used\":" + std::to_string(used) + ",\"reserved\":0,\"files\":1000,\"files_free\":900}\n";
}

std::string drive(int i) { return "/mnt/hb/d" + std::to_string(i); }

// The vector is taken by value because sorting must not disturb the caller's order: main still
// prints reads.front() as the first read. For an even count this gives the upper of the two middle
// values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Figures {
    std::vector<double> ms, cpu, rss;
    void add(const bench::Sample& s) {
        ms.push_back(s.ms);
        if (s.cpu_ms >= 0) cpu.push_back(s.cpu_ms);
        rss.push_back(static_cast<double>(s.max_rss_kb));
    }
};

// A copy of the program whose state folder is dir/state.
struct Copy {
    std::string dir, exe;
    explicit Copy(const std::string& d) : dir(d), exe(d + "/volmeter") {
        fs::create_directories(dir + "/state");
        fs::copy_file(BENCH_VOLMETER, exe, fs::copy_options::overwrite_existing);
    }
    std::string journal() const { return dir + "/state/VOLMETER.jsonl"; }
    std::vector<std::string> argv(std::vector<std::string> args) const {
        args.insert(args.begin(), {exe, "--state", dir + "/state"});
        return args;
    }
};

std::vector<std::string> environment() {
    std::string drives;
    for (int i = 0; i < kSurveyed; ++i) drives += std::string(i ? ";" : "") + static_cast<char>('C' + i) + "=" + drive(i);
    return {"VOLMETER_DRIVES=" + drives, "PATH=/usr/bin:/bin", "HOME=/mnt/hb", "TERM=dumb", "LANG=C.UTF-8"};
}

void print(const char* what, const Figures& f, double base_ms = 0, double base_cpu = 0) {
    std::printf("  %-58s %8.2f ms wall %8.2f ms cpu %7.0f KiB", what, median(f.ms), median(f.cpu), median(f.rss));
    if (base_ms > 0) std::printf("   %.2f x wall, %.2f x cpu", median(f.ms) / base_ms, base_cpu > 0 ? median(f.cpu) / base_cpu : 0);
    std::printf("\n");
}

} // namespace

int main() {
    const int runs = std::getenv("BENCH_RUNS") ? std::max(1, std::atoi(std::getenv("BENCH_RUNS"))) : 25;
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("bench", "/mnt", "tmpfs", 0, "size=2g") != 0) {
        std::printf("not root or no private mount namespace: nothing measured\n");
        return 0;
    }
    bench::CpuAccount account;
    if (account.ok) bench::cpu_account = &account;
    else std::printf("no cgroup to count the helpers' processor time in: cpu columns are 0\n");
    for (int i = 0; i < kSurveyed; ++i) {
        fs::create_directories(drive(i));
        mount("tmpfs", drive(i).c_str(), "tmpfs", 0, "size=64m");
    }
    const std::vector<std::string> env = environment();
    const long long now = std::time(nullptr);

    // 1. The machine: a month of five-minute samples of the six
    //    drives, and 1,100 other mount points in the same journal.
    const Copy none("/mnt/hb/none"), full("/mnt/hb/full");
    {
        std::ofstream out(full.journal(), std::ios::binary);
        long long lines = 0;
        for (long long t = now - kMonthS; t < now; t += kStepS) {
            const auto k = static_cast<unsigned long long>((t - now + kMonthS) / kStepS);
            for (int i = 0; i < kSurveyed; ++i, ++lines) out << line(t, drive(i), 1000000ULL + k * 1000ULL);
        }
        for (int m = 0; m < 1100; ++m) {
            for (long long t = now - kMonthS + m; t < now; t += kMonthS / 101, ++lines) {
                out << line(t, "/mnt/other/m" + std::to_string(m), 5000000ULL);
            }
        }
        std::printf("history read: six drives' month of five-minute samples and 1,100 other mount points, %lld journal lines "
                    "(%.1f MB)\n",
                    lines, static_cast<double>(fs::file_size(full.journal())) / 1e6);
    }
    const bench::Sample first = bench::run(full.argv({"--json"}), env);
    std::printf("  the first --json, the database made from the journal:     %8.2f ms wall %8.2f ms cpu\n", first.ms,
                first.cpu_ms);
    const std::vector<std::pair<const char*, std::vector<std::string>>> asked = {
        {"--json", {"--json"}}, {"--check --days 30", {"--check", "--days", "30"}}};
    Figures df;
    std::vector<Figures> without(asked.size()), with(asked.size());
    for (int r = 0; r < runs; ++r) {
        df.add(bench::run({"/usr/bin/df", "-B1", drive(0), drive(1), drive(2), drive(3), drive(4), drive(5)}, env));
        for (std::size_t k = 0; k < asked.size(); ++k) {
            without[k].add(bench::run(none.argv(asked[k].second), env));
            with[k].add(bench::run(full.argv(asked[k].second), env));
        }
    }
    std::printf("  (%d interleaved runs each, medians; cpu with every helper)\n", runs);
    print("df -B1 of the six", df);
    for (std::size_t k = 0; k < asked.size(); ++k) {
        const std::string a = std::string(asked[k].first) + ", no history";
        const std::string b = std::string(asked[k].first) + ", with the history";
        print(a.c_str(), without[k]);
        print(b.c_str(), with[k], median(without[k].ms), median(without[k].cpu));
        std::printf("ratio history-read %s: time %.2f x without history; processor time %.2f x\n", asked[k].first,
                    median(with[k].ms) / median(without[k].ms), median(with[k].cpu) / median(without[k].cpu));
    }

    // 2. The cost by the journal's length.
    std::printf("\nthe history by the journal's length: six drives and 20 others every five minutes\n");
    std::printf("  %13s | %-40s | %-40s\n", "journal lines", "first --json (the database made)", "--json, the database up to date");
    for (const long long n : {0LL, 10000LL, 200000LL, 1000000LL}) {
        const Copy c("/mnt/hb/n" + std::to_string(n));
        {
            std::ofstream out(c.journal(), std::ios::binary);
            const long long steps = (n + 25) / 26;
            long long lines = 0;
            for (long long s = steps - 1; s >= 0 && lines < n; --s) {
                for (int i = 0; i < 26 && lines < n; ++i, ++lines) {
                    out << line(now - s * kStepS, i < kSurveyed ? drive(i) : "/mnt/other/o" + std::to_string(i),
                                1000000ULL + static_cast<unsigned long long>(steps - s) * 100ULL);
                }
            }
        }
        const bench::Sample made = bench::run(c.argv({"--json"}), env);
        Figures steady;
        for (int r = 0; r < std::max(5, runs / 2); ++r) steady.add(bench::run(c.argv({"--json"}), env));
        std::printf("  %13lld | %8.2f ms %8.2f ms cpu %7ld KiB | %8.2f ms %8.2f ms cpu %7.0f KiB\n", n, made.ms, made.cpu_ms,
                    made.max_rss_kb, median(steady.ms), median(steady.cpu), median(steady.rss));
        std::printf("ratio history-lines-%lld: first %.2f ms, then %.2f ms\n", n, made.ms, median(steady.ms));
        fs::remove_all(c.dir);
    }
    std::printf("  (peak memory: the program with the helpers it reaped; the history's own peak is history_db_bench's)\n");
    return 0;
}
