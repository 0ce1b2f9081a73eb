// Pieces of the fleet tests: free ports, a server of canned answers,
// processes started and stopped by pid, plain GETs for the tests' own
// view of the exporters and the server.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vmtest {

// A port on 127.0.0.1 that nothing listens on (the kernel's pick).
int free_port();

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    bool hang = false; // accept, read the request, never answer
    std::string headers = {}; // more header lines, each ending in \r\n
};

// An HTTP server on 127.0.0.1 that gives each request the reply its
// handler makes of the request's target ("/api/v1/query?query=..."). It
// keeps the requests' heads for the tests to look at.
class CannedServer {
public:
    explicit CannedServer(std::function<Reply(const std::string& target)> handler);
    ~CannedServer();
    CannedServer(const CannedServer&) = delete;
    CannedServer& operator=(const CannedServer&) = delete;
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::vector<std::string> heads();

private:
    void serve();
    std::function<Reply(const std::string&)> handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> heads_;
    std::vector<int> held_; // connections left unanswered
    std::thread thread_;
};

// A program started in the background, its output to log; ended by its pid.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::string& log);
    ~Process() { stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    int pid() const { return pid_; }
    bool running();
    void stop(); // SIGTERM, then SIGKILL after 5 s; reaped

private:
    int pid_ = -1;
};

// GET of a URL on 127.0.0.1 by libcurl; the body, or "" with status 0.
std::string http_get(const std::string& url, long* status = nullptr);
// The same with the query's parameters encoded.
std::string api_get(const std::string& base, const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& params);

// A node_exporter's /metrics: the value of every sample, by its name and
// labels as written ("node_filesystem_size_bytes{device=...}").
std::map<std::string, double> parse_metrics(const std::string& page);
// A label's value in such a key.
std::string label_of(const std::string& key, const std::string& name);

long long now_ms();

} // namespace vmtest
