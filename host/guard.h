// The guard: filesystem calls that cannot hang the program.
//
// Each call that touches a filesystem runs in a helper process with a
// deadline. A thread stuck in the kernel would keep the whole process from
// ever being reaped; a helper process is simply left to the kernel. Every
// wait of the guard also watches the signal pipe, so that an exit signal
// ends the program at once. A helper that missed its deadline is kept and
// remembered by what it was stuck on: a later call on the same mount waits
// for that helper instead of starting another, so one dead mount costs one
// stuck process, however often the user retries.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vm::host {

// Whether an errno means the device is there but not answering, as a
// drive without a diskette was: EIO, ENOTCONN, ESTALE, ETIMEDOUT, ...
bool errno_means_not_ready(int error);

// Milliseconds of a monotonic clock.
long long monotonic_ms();

// Called once a guarded wait has lasted a little (the terminal shows what
// the screen says while a drive keeps the program waiting).
void set_guard_wait_hook(std::function<void()> hook);

// Waits until fd is readable or the deadline passes: false on the
// deadline. An exit signal that comes meanwhile ends the program.
bool wait_readable(int fd, long long deadline_ms);

// Starts a helper process that runs body(fd) with fd its end of a pipe
// (or of a socket pair when two_way). The helper is out of the terminal's
// process group, has default signal handling, the standard streams on
// /dev/null and no other descriptor; it ends through _exit whatever body
// does. 0 with pid and the caller's end in fd, else an errno value.
//
// fork() is only safe from a single-threaded process (another thread may
// hold a lock the child then needs): this is checked, and refused with
// EDEADLK otherwise. Signals are blocked around the fork so that no handler
// of the program runs in the child.
int start_helper(bool two_way, const std::function<void(int fd)>& body, pid_t& pid, int& fd);

// Ends a helper that is no longer needed: killed, and reaped as soon as
// it has gone (at once, or by the SIGCHLD handler).
void end_helper(pid_t pid);
// Gives up on a child (one stuck in the kernel need not die at once): it
// is killed and reaped whenever it has gone.
void give_up_child(pid_t pid);
// Reaps a helper whose answers have ended (it is leaving by itself).
void reap_helper(pid_t pid);
// Helper processes of this program that have not been reaped yet.
int live_helper_count();

// Fields of a request, each with its length, so that any bytes survive.
std::string pack_fields(const std::vector<std::string>& fields);
std::vector<std::string> unpack_fields(const std::string& packed);

struct HelperAnswer {
    enum class Status {
        done,     // the work ran; error and data hold its answer
        timeout,  // no answer within the deadline
        lost,     // the helper died without answering
        no_start, // no helper could be started; error says why
    };
    Status status = Status::lost;
    int error = 0;
    std::string data;
};

// A helper process that stays for further requests as long as it answers
// in time, so that a file search along PATH costs no process per
// directory. Requests are texts that the handler understands.
class GuardHelper {
public:
    using Handler = int (*)(const std::string& request, std::string& data);
    explicit GuardHelper(Handler handler) : handler_(handler) {}
    GuardHelper(const GuardHelper&) = delete;
    GuardHelper& operator=(const GuardHelper&) = delete;
    ~GuardHelper() { stop(); }

    // Sends the request and waits for its answer until the deadline. On a
    // time-out the request stays outstanding (see await).
    HelperAnswer call(long long deadline_ms, const std::string& request);
    // Waits for the outstanding answer until the deadline: true when it
    // came (and was thrown away) or the helper died; false while it is
    // still stuck.
    bool await(long long deadline_ms);
    bool busy() const { return busy_; }
    void stop();

private:
    int start();
    // Reads what has come; true once a whole answer is in got_.
    bool take_answer(HelperAnswer& answer, bool& died);
    Handler handler_;
    pid_t pid_ = -1;
    int fd_ = -1;
    bool busy_ = false;
    std::string got_;
};

// The helpers of the program's file calls: one that answers, and those
// stuck on a dead mount, by mount.
class Guard {
public:
    explicit Guard(GuardHelper::Handler handler) : handler_(handler) {}
    // Carries out a request on the filesystem of mount (its mount point),
    // with the deadline timeout_ms from now.
    HelperAnswer call(const std::string& mount, int timeout_ms, const std::string& request);
    // Whether a helper is stuck on that mount.
    bool stuck(const std::string& mount) const { return stuck_.contains(mount); }

private:
    GuardHelper::Handler handler_;
    std::unique_ptr<GuardHelper> ready_;
    std::map<std::string, std::unique_ptr<GuardHelper>> stuck_;
};

} // namespace vm::host
