// What the benchmarks that run the program share: a run of a command with
// its wall time, its peak memory and its processor time with every helper
// it started, those that outlive it included (a cgroup of its own holds
// them). Header only; figures, no assertions.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Sample {
    double ms = 0;
    double cpu_ms = -1; // processor time of the run and every helper it started; -1 unknown
    long max_rss_kb = 0;
    int status = 0;
};

// Processor time of a run with all its helpers, those that outlive it
// included: a cgroup of its own (cgroup v1's cpuacct, or v2) holds them.
struct CpuAccount {
    std::string dir, procs, usage;
    bool v2 = false;
    bool ok = false;
    CpuAccount() {
        for (const auto& [base, is_v2] : {std::pair<std::string, bool>{"/sys/fs/cgroup/cpuacct", false},
                                          {"/sys/fs/cgroup/unified", true}, {"/sys/fs/cgroup", true}}) {
            const std::string d = base + "/vmbench-" + std::to_string(getpid());
            if (mkdir(d.c_str(), 0755) != 0) continue;
            dir = d;
            v2 = is_v2;
            procs = d + "/cgroup.procs";
            usage = d + (v2 ? "/cpu.stat" : "/cpuacct.usage");
            ok = access(usage.c_str(), R_OK) == 0;
            if (ok) break;
            rmdir(d.c_str());
            dir.clear();
        }
    }
    ~CpuAccount() {
        if (!dir.empty()) rmdir(dir.c_str());
    }
    // Nanoseconds so far.
    double read_ns() const {
        std::FILE* f = std::fopen(usage.c_str(), "r");
        if (f == nullptr) return 0;
        double v = 0;
        if (v2) {
            char key[64];
            unsigned long long value = 0;
            while (std::fscanf(f, "%63s %llu", key, &value) == 2) {
                if (std::string(key) == "usage_usec") v = static_cast<double>(value) * 1000.0;
            }
        } else {
            unsigned long long value = 0;
            if (std::fscanf(f, "%llu", &value) == 1) v = static_cast<double>(value);
        }
        std::fclose(f);
        return v;
    }
    bool empty() const {
        std::FILE* f = std::fopen(procs.c_str(), "r");
        if (f == nullptr) return true;
        int pid = 0;
        const bool none = std::fscanf(f, "%d", &pid) != 1;
        std::fclose(f);
        return none;
    }
};
inline CpuAccount* cpu_account = nullptr;

inline Sample run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    Sample s;
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const double cpu0 = cpu_account != nullptr ? cpu_account->read_ns() : 0;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (cpu_account != nullptr) {
            if (std::FILE* f = std::fopen(cpu_account->procs.c_str(), "w")) {
                std::fprintf(f, "%d\n", getpid());
                std::fclose(f);
            }
        }
        close(0); // no keyboard
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1); // not a terminal
        dup2(null_fd, 2);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    rusage ru{};
    wait4(pid, &s.status, 0, &ru);
    s.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    s.max_rss_kb = ru.ru_maxrss;
    if (cpu_account != nullptr) {
        // Helpers that outlive the program (the listings written back) count.
        for (int i = 0; i < 1000 && !cpu_account->empty(); ++i) usleep(1000);
        s.cpu_ms = (cpu_account->read_ns() - cpu0) / 1e6;
    }
    return s;
}

} // namespace bench
