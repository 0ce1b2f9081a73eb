// Shared pieces of the output tests: the program in a folder of its own,
// df's figures, and the consumers that read what the program writes.
#pragma once

#include <string>
#include <vector>

#include "support.h"

namespace vmtest {

// Skips when a program a test reads the output with is missing.
#define NEED_PROGRAM(path)                                                                                 \
    do {                                                                                                   \
        if (!exists(path)) GTEST_SKIP() << path << " is not installed (scripts/deps.sh installs it)";     \
    } while (0)

// A copy of the program in a folder of its own: the store and the sample
// log land beside it.
struct Installed {
    explicit Installed(const std::string& dir = "");
    TempDir temp;
    std::string dir, exe;
    std::string store() const { return dir + "/VOLMETER.dat"; }
    std::string log() const { return dir + "/VOLMETER.jsonl"; }
    // The program with VOLMETER_DRIVES, a short deadline and no terminal.
    Outcome run(const std::vector<std::string>& args, const std::string& drives, int timeout_ms = 2000) const;
};

// df's figures for a path: Size, Used, Avail (-B1) and Inodes, IFree (-i).
struct DfFigures {
    unsigned long long size = 0, used = 0, avail = 0, inodes = 0, ifree = 0;
};
bool df_figures(const std::string& path, DfFigures& out);

// The project's JSON checker (python3 with jsonschema): its output lines,
// or the reason it refused in error.
bool json_check(const std::vector<std::string>& args, std::vector<std::string>& lines, std::string& error);

// A node_exporter of our own on 127.0.0.1 with the collectors given
// (--collector.textfile.directory=..., --collector.filesystem ...); with
// own_mounts, in a process namespace of its own whose /proc/1 is itself,
// so that its filesystem collector reads this mount namespace's table.
class NodeExporter {
public:
    explicit NodeExporter(const std::vector<std::string>& collector_args, bool own_mounts = false);
    ~NodeExporter();
    NodeExporter(const NodeExporter&) = delete;
    NodeExporter& operator=(const NodeExporter&) = delete;
    // The /metrics page, asked for until it answers (a few seconds at most).
    std::string metrics();

private:
    std::string get(const std::string& path);
    int port_ = 0;
    int pid_ = -1;
    bool own_mounts_ = false;
};
inline constexpr const char* kNodeExporter = "/usr/bin/prometheus-node-exporter";

// The value of the first series of a page that begins with prefix.
bool series_value(const std::string& page, const std::string& prefix, double& value);

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text);

// Seconds since 1970 as the sample log writes a time, "2026-12-20T10:00:00Z".
std::string iso(long long unix_s);

} // namespace vmtest
