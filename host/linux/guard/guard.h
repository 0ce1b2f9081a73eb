// The program's side of its helper processes: jobs carried out by the
// helper that answers, one after the other, each within its deadline; a
// helper that misses one is kept, stuck on that job's filesystem, and a
// later job there answers at once instead of queuing behind it, so that a
// dead mount costs one deadline and one stuck process, however often it
// is asked.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/linux/helper/wire.h"

namespace vm::host {

// One piece of work and the filesystem it touches (its mount point).
struct Job {
    std::string mount;
    Op op = Op::enter;
    std::vector<std::string> fields;
    bool search = false; // one of the folders of a search (see Guard::run)
    // A write: a helper that misses its deadline on it is killed, and the
    // write with it, before the failure is told (see Guard::run).
    bool write = false;
};

struct Answer {
    enum class Status {
        done,      // carried out: error, reason and data are its reply
        timeout,   // no answer within the deadline
        lost,      // the helper died without answering
        no_start,  // no helper could be started; error says why
        not_asked, // after the job of a search that found its file
    };
    Status status = Status::not_asked;
    int error = 0;
    std::string reason;
    std::string data;
    // What a reply ahead of the last said (a file found, whose read then
    // may not have answered).
    std::string first;
    // A write that timed out and whose helper the kernel would not free:
    // it may still land.
    bool may_land = false;
};

// A helper that the kernel would not free at the end, and its mount.
struct Held {
    std::string mount;
    pid_t pid = 0;
};

// A helper process and the end of its socket that the program holds.
class HelperLink {
public:
    HelperLink() = default;
    HelperLink(const HelperLink&) = delete;
    HelperLink& operator=(const HelperLink&) = delete;
    ~HelperLink();

    // 0, or the errno of a helper that could not be started.
    int start();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool send(const std::string& bytes);
    enum class Got { reply, timeout, died };
    // The next reply, waited for until the deadline (0: only what has come).
    Got next(Reply& out, long long deadline_ms);
    // The last reply to request id (the one that no other follows), waited
    // for as long as the helper finishes a request within timeout_ms of the
    // one before; first gets what a reply ahead of it said. On a timeout,
    // stuck_at is the request the helper is at.
    Got wait_for(std::uint32_t id, int timeout_ms, Reply& out, std::string& first, std::uint32_t& stuck_at);
    // Closes the program's end: the helper ends once it has done what it
    // was sent. kill: at once, whatever it is at.
    void stop(bool kill);
    // Kills it and waits until until_ms for it to go: true when it went
    // (and is reaped); false while the kernel holds it.
    bool kill_and_wait(long long until_ms);

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    Progress* progress_ = nullptr; // shared with the helper
    std::string buffer_;
    char piece_[16384];
};

class Guard {
public:
    // Starts the helper that answers ahead of the first job, so that it gets
    // ready while the program does other work. 0 or an errno value.
    int start_early();

    // Carries out the jobs one after the other, each within timeout_ms of
    // the answer before it, and gives their answers in order. A job whose
    // helper misses its deadline times out: that helper is kept, stuck on
    // the job's mount, and the jobs after it go to a new helper. A job on
    // a mount whose helper is still stuck times out at once, unasked.
    // A write that misses its deadline is killed with its helper; only a
    // helper the kernel does not free stays, and the answer says may_land.
    // The jobs marked search are the folders of one search: those after the
    // first that succeeds are left out (not_asked), and the run ends there.
    // before_wait(k), when given, is called before job k's answer is waited
    // for. Only jobs that read go in runs of several: a stuck helper may
    // still carry out what it was sent.
    std::vector<Answer> run(const std::vector<Job>& jobs, int timeout_ms,
                            const std::function<void(std::size_t)>& before_wait = {});
    Answer call(const Job& job, int timeout_ms);

    // Whether a helper is stuck on that mount (one that has answered
    // meanwhile is done with).
    bool stuck(const std::string& mount);
    // Waits once more, for as long as timeout_ms allows, for the job that the
    // mount's stuck helper is at: its answer, or timeout. For a retry,
    // which must not ask the dead mount a second time (a mount without a
    // stuck helper is simply asked).
    Answer wait_stuck(const Job& job, int timeout_ms);

    // Sends a job to the helper that answers without waiting for its answer:
    // work that may be lost as the program ends. Whether it was sent.
    bool post(const Job& job);
    // As the program ends: every helper still stuck is killed and reaped if
    // the kernel frees it by until_ms; those it cannot free (a process in
    // uninterruptible sleep) are returned with their mounts. The helper
    // that answers is left to finish what was posted.
    std::vector<Held> end(long long until_ms);

private:
    struct Stuck {
        std::unique_ptr<HelperLink> link;
        std::uint32_t id = 0; // the job it is at
    };
    Request request_of(const Job& job, std::uint32_t group, bool stop_at_success);
    void forget_answered();

    std::unique_ptr<HelperLink> ready_;
    std::map<std::string, Stuck> stuck_;
    std::uint32_t next_id_ = 0;
    std::uint32_t next_group_ = 0;
};

} // namespace vm::host
