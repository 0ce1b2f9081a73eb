// survey_fleet against a server again and again: wall and processor time
// of each call, this process's and the server's (from /proc), and what
// the survey found: a line "run WALL CPU SERVER_CPU" (ms) for each call,
// then their medians. Prints figures; asserts nothing.
//   fleet_bench URL RUNS [SERVER_PID]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/fleet/fleet.h"

namespace {

double cpu_ms_self() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

// utime + stime of a process, in milliseconds; 0 when it cannot be read.
double cpu_ms_of(int pid) {
    if (pid <= 0) return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
        if (i == 14) utime = std::atof(f.c_str());
        if (i == 15) {
            stime = std::atof(f.c_str());
            break;
        }
    }
    return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Stats {
    double median, min, max;
};
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fleet_bench URL RUNS [SERVER_PID]\n");
        return 2;
    }
    vm::FleetSettings s;
    s.url = argv[1];
    s.deadline_ms = 30000; // the figure is the time taken, not whether it fits the default
    const int runs = std::max(1, std::atoi(argv[2]));
    const int server = argc > 3 ? std::atoi(argv[3]) : 0;
    std::vector<double> wall, cpu, server_cpu;
    vm::FleetSurvey out;
    for (int i = 0; i <= runs; ++i) {
        std::string error;
        const double c0 = cpu_ms_self(), s0 = cpu_ms_of(server);
        const auto t0 = std::chrono::steady_clock::now();
        if (vm::survey_fleet(s, out, error) != vm::kFleetOk) {
            std::fprintf(stderr, "fleet_bench: %s\n", error.c_str());
            return 1;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (i == 0) continue; // the first run warms the server's caches and our connections' setup
        wall.push_back(ms);
        cpu.push_back(cpu_ms_self() - c0);
        server_cpu.push_back(cpu_ms_of(server) - s0);
    }
    int up = 0, not_ready = 0;
    for (const auto& t : out.targets) up += t.up;
    for (const auto& f : out.filesystems) not_ready += f.fs.status != vm::Filesystem::Status::ok;
    std::printf("fleet: %zu targets (%d up), %zu filesystems (%d not ready)\n", out.targets.size(), up,
                out.filesystems.size(), not_ready);
    for (int i = 0; i < runs; ++i) std::printf("run %.3f %.3f %.3f\n", wall[i], cpu[i], server_cpu[i]);
    const Stats w = stats(wall), c = stats(cpu), p = stats(server_cpu);
    std::printf("survey_fleet, %d runs: wall %.1f ms median (%.1f-%.1f), processor %.1f ms median (%.1f-%.1f)", runs,
                w.median, w.min, w.max, c.median, c.min, c.max);
    if (server > 0) std::printf(", Prometheus's processor %.0f ms median (%.0f-%.0f)", p.median, p.min, p.max);
    std::printf("\n");
    return 0;
}
