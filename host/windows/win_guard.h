// Calls that can block (a disconnected share, an empty card reader) run on
// a worker thread of their drive, and the program waits for them only up
// to a deadline.
//
// Each drive (or share) has one worker. A call that does not end in time
// leaves its worker stuck in it; the next call for that drive waits behind
// it instead of starting another thread, so a dead drive holds at most one
// thread however often it is asked. A job owns what it works on (its
// results live in a shared record), since its caller may have gone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace vm::win {

long long monotonic_ms();

class Guard {
public:
    struct Worker;
    struct Ticket {
        std::shared_ptr<Worker> worker;
        std::uint64_t serial = 0;
    };

    // Hands job to the worker of key (a drive "D:" or a share); it starts
    // once the worker is free.
    Ticket start(const std::string& key, std::function<void()> job);
    // Waits until the job has run, or the deadline (monotonic_ms) passes:
    // true when it has run.
    bool wait(const Ticket& ticket, long long deadline_ms);
    // start and wait in one.
    bool run(const std::string& key, std::function<void()> job, int timeout_ms);
    // Whether the worker of key is still in a call that ran out of time.
    bool stuck(const std::string& key) const;
    // Worker threads started so far (stuck ones included).
    int threads() const { return threads_; }
    // Called once a wait has lasted a little (the screen is shown then).
    void set_wait_hook(std::function<void()> hook) { hook_ = std::move(hook); }

private:
    std::map<std::string, std::shared_ptr<Worker>> workers_;
    std::function<void()> hook_;
    int threads_ = 0;
};

// The key of the worker for a path: its drive ("D:") or its share
// ("\\server\share"), in upper case.
std::string guard_key(const std::string& path);

} // namespace vm::win
