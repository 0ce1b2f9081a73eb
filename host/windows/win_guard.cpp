#include "host/windows/win_guard.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vm::win {

namespace {
// A call that answers within this costs no paint of the screen.
constexpr long long kHookAfterMs = 40;
} // namespace

long long monotonic_ms() { return static_cast<long long>(GetTickCount64()); }

struct Guard::Worker {
    std::mutex m;
    std::condition_variable cv;
    std::function<void()> next; // the job to run once the current one is done
    std::uint64_t queued = 0;   // serial of the last job handed over
    std::uint64_t finished = 0; // serial of the last job that has run
    bool running = false;
};

namespace {

void serve(const std::shared_ptr<Guard::Worker>& w) {
    std::unique_lock lock(w->m);
    for (;;) {
        w->cv.wait(lock, [&] { return w->next != nullptr; });
        std::function<void()> job = std::move(w->next);
        w->next = nullptr;
        const std::uint64_t serial = w->queued;
        w->running = true;
        lock.unlock();
        job();
        job = nullptr; // what it holds goes before the caller hears of it
        lock.lock();
        w->running = false;
        w->finished = serial;
        w->cv.notify_all();
    }
}

} // namespace

Guard::Ticket Guard::start(const std::string& key, std::function<void()> job) {
    std::shared_ptr<Worker>& w = workers_[key];
    if (!w) {
        w = std::make_shared<Worker>();
        // Never joined: a thread stuck in the system ends with the process.
        std::thread(serve, w).detach();
        ++threads_;
    }
    std::lock_guard lock(w->m);
    // A job still waiting behind a stuck one was given up by its caller:
    // this one takes its place.
    w->next = std::move(job);
    Ticket t{w, ++w->queued};
    w->cv.notify_all();
    return t;
}

bool Guard::wait(const Ticket& ticket, long long deadline_ms) {
    Worker& w = *ticket.worker;
    const auto done = [&] { return w.finished >= ticket.serial; };
    std::unique_lock lock(w.m);
    const auto until = [](long long ms) {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
    };
    if (done()) return true;
    const long long first = std::min(deadline_ms, monotonic_ms() + kHookAfterMs);
    if (w.cv.wait_until(lock, until(first - monotonic_ms()), done)) return true;
    if (hook_) {
        lock.unlock();
        hook_();
        lock.lock();
    }
    return w.cv.wait_until(lock, until(deadline_ms - monotonic_ms()), done);
}

bool Guard::run(const std::string& key, std::function<void()> job, int timeout_ms) {
    const long long deadline = monotonic_ms() + timeout_ms;
    return wait(start(key, std::move(job)), deadline);
}

bool Guard::stuck(const std::string& key) const {
    const auto it = workers_.find(key);
    if (it == workers_.end()) return false;
    std::lock_guard lock(it->second->m);
    return it->second->running || it->second->next != nullptr;
}

std::string guard_key(const std::string& path) {
    std::string p = path;
    for (char& c : p) {
        if (c == '/') c = '\\';
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    if (p.starts_with("\\\\?\\UNC\\")) p = "\\\\" + p.substr(8);
    else if (p.starts_with("\\\\?\\")) p = p.substr(4);
    if (p.size() >= 2 && p[1] == ':') return p.substr(0, 2);
    if (p.starts_with("\\\\")) {
        // \\server\share
        const std::size_t server_end = p.find('\\', 2);
        if (server_end == std::string::npos) return p;
        const std::size_t share_end = p.find('\\', server_end + 1);
        return share_end == std::string::npos ? p : p.substr(0, share_end);
    }
    return "";
}

} // namespace vm::win
