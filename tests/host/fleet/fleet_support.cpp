/*
 * Gives the tests loopback servers, child processes and an independent way to read metrics.
 * CannedServer works on one thread of its own: it accepts a connection, reads and records the
 * head, and deals with the handler's reply before it accepts the next. Process ties a child's life
 * to an object and forgets the pid once the child is reaped. The reading side is layered: api_get
 * builds a URL for http_get, parse_metrics turns a page into a map, and label_of picks labels out
 * of that map's keys.
 */
#include "fleet_support.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>

namespace vmtest {

int free_port() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    // sin_port is still zero here, which leaves the choice to the kernel; getsockname reads it
    // back. If either call fails the result is 0.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(s);
    return port;
}

CannedServer::CannedServer(std::function<Reply(const std::string&)> handler) : handler_(std::move(handler)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 64) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port_ = ntohs(a.sin_port);
    }
    // Started last: the socket already listens, so port() and url() are settled when the
    // constructor returns and early clients wait in the backlog.
    thread_ = std::thread([this] { serve(); });
}

CannedServer::~CannedServer() {
    stop_ = true;
    // serve() checks stop_ after each wait of 50 ms, so an idle server joins quickly. held_ has no
    // lock and may be walked only after the thread that fills it has ended.
    thread_.join();
    for (const int fd : held_) close(fd);
    close(listener_);
}

std::vector<std::string> CannedServer::heads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_;
}

void CannedServer::serve() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::string head;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < give_up && !stop_) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 50) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            head.append(buf, static_cast<std::size_t>(n));
            if (!std::isupper(static_cast<unsigned char>(head[0]))) break; // no HTTP (a TLS hello): answered at once
        }
        {
            // Recorded before the reply goes out, so a client that has its answer finds its
            // request in heads(). The lock is released before handler_ runs, so a handler may call
            // heads() itself.
            std::lock_guard<std::mutex> lock(mutex_);
            heads_.push_back(head);
        }
        // "GET /api/v1/query?query=up HTTP/1.1"
        const std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
        // For the line above sp1 is 3 and sp2 is 26, so the target is the 22 characters from 4 on.
        // A head without two spaces gives an empty target, and the handler is still asked.
        const std::string target = sp1 == std::string::npos || sp2 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
        const Reply r = handler_(target);
        if (r.hang) {
            // Left open, so the client waits until its own timeout; the destructor closes it.
            held_.push_back(c);
            continue;
        }
        const std::string out = "HTTP/1.1 " + std::to_string(r.status) + " Canned\r\nContent-Type: " + r.content_type +
                                "\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n" + r.headers + "\r\n" +
                                r.body;
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = write(c, out.data() + done, out.size() - done);
            // A write may take only part of the reply, so the loop goes on from done.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        close(c);
    }
}

Process::Process(const std::vector<std::string>& argv, const std::string& log) {
    pid_ = fork();
    if (pid_ == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        // The copies made by dup2 do not carry O_CLOEXEC, so the log stays open across execvp as 1
        // and 2 while fd itself is closed.
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only if execvp failed. _exit skips the exit handlers and stdio buffers inherited
        // from the test process, which would otherwise run or be flushed twice.
        _exit(127);
    }
}

bool Process::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once reaped, the number may be given to another process; -1 keeps stop() from signalling
        // it.
        pid_ = -1;
        return false;
    }
    return true;
}

void Process::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

namespace {

std::size_t take(char* data, std::size_t size, std::size_t n, void* out) {
    // libcurl aborts the transfer if the callback returns anything but the number of bytes it was
    // given.
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

} // namespace

std::string http_get(const std::string& url, long* status) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), curl_easy_cleanup);
    std::string body;
    curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, take);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &body);
    long code = 0;
    // A transfer that breaks off may have left part of a body. An HTTP error such as 404 is still
    // CURLE_OK, so its body and code are returned.
    if (curl_easy_perform(c.get()) != CURLE_OK) body.clear();
    else curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &code);
    if (status) *status = code;
    return body;
}

std::string api_get(const std::string& base, const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& params) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), curl_easy_cleanup);
    std::string url = base + path;
    char sep = '?';
    for (const auto& [k, v] : params) {
        // Only the values are escaped: the names must be fit for a URL as they are, and base must
        // bring the slash before path.
        char* e = curl_easy_escape(c.get(), v.c_str(), static_cast<int>(v.size()));
        url += sep + k + "=" + e;
        curl_free(e);
        sep = '&';
    }
    return http_get(url);
}

std::map<std::string, double> parse_metrics(const std::string& page) {
    std::map<std::string, double> out;
    std::size_t i = 0;
    while (i < page.size()) {
        std::size_t j = page.find('\n', i);
        if (j == std::string::npos) j = page.size();
        const std::string line = page.substr(i, j - i);
        i = j + 1;
        if (line.empty() || line[0] == '#') continue;
        // Split at the last space, since a label's value may contain spaces too.
        const std::size_t sp = line.rfind(' ');
        if (sp == std::string::npos) continue;
        out[line.substr(0, sp)] = std::strtod(line.c_str() + sp + 1, nullptr);
    }
    return out;
}

std::string label_of(const std::string& key, const std::string& name) {
    const std::string open = name + "=\"";
    std::size_t at = key.find('{');
    while (at != std::string::npos) {
        at = key.find(open, at);
        if (at == std::string::npos) return {};
        // The character before must open or separate labels, or a search for "type" would stop
        // inside fstype="...".
        if (key[at - 1] == '{' || key[at - 1] == ',') break;
        at += open.size();
    }
    if (at == std::string::npos) return {};
    std::string v;
    for (std::size_t k = at + open.size(); k < key.size() && key[k] != '"'; ++k) {
        if (key[k] == '\\' && k + 1 < key.size()) {
            ++k;
            v += key[k] == 'n' ? '\n' : key[k];
        } else {
            v += key[k];
        }
    }
    return v;
}

long long now_ms() {
    // Wall-clock time, because it is compared with the timestamps of samples.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace vmtest
