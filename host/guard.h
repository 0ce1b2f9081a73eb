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

#include <signal.h>

#include <sys/types.h>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vm::host {

// Whether an errno means the device is there but not answering, as a
// drive without a diskette was: EIO, ENOTCONN, ESTALE, ETIMEDOUT, ...
bool errno_means_not_ready(int error);

// Milliseconds of a monotonic clock.
long long monotonic_ms();

// Called when a guarded wait finds no answer at once (the terminal then
// shows what the screen says if the wait lasts).
void set_guard_wait_hook(std::function<void()> hook);

// sigaction(2) for the program's own handlers: a helper gives back to the
// default only the signals set through here (resetting all costs every
// helper a call per signal).
int set_signal_action(int sig, const struct sigaction* action, struct sigaction* previous);

// Waits until fd is readable or the deadline passes: false on the
// deadline. An exit signal that comes meanwhile ends the program.
bool wait_readable(int fd, long long deadline_ms);
// Looks for fd to become readable for up to a millisecond without
// sleeping: true when it did.
bool spin_until_readable(int fd);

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
// In a two-way helper that has nothing to do, after its first request: the
// processors the program may run on, again. It was started on another one
// than the program's, and stays there while requests keep coming (the two
// then look for each other's messages, neither sleeps).
void settle_helper_processor();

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

// Work of a helper's request that is to follow its answer (the sync of a
// log): run once the answer is sent, or at once outside a helper.
void after_answer(std::function<void()> work);

// A request a handler names, in a run, as the one that follows the request
// it serves when that request ends its run (a file found, then read): its
// answer comes next in the same run. Elsewhere it is dropped.
void then_serve(std::string request);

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
    bool more = false; // of a run: answers of later requests follow
};

// A run: requests sent to a helper at once, which carries them out one
// after the other and answers each as soon as it is done, so that a PATH
// search or a survey costs one round trip, and one deadline per request
// that hangs. A run ends early at the first answer with error 0 when
// stop_at_success, or when the program cancels it between two requests.
std::string pack_run(const std::vector<std::string>& requests, bool stop_at_success);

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
    // Sends a request (a run, typically) without waiting: 0, or the errno
    // of a helper that could not be started (-1: it died at once).
    int send(const std::string& request);
    // The next answer of what was sent, waited for until the deadline.
    HelperAnswer next(long long deadline_ms);
    // Asks the helper to end its run after the request it is at.
    void cancel();
    // Waits for the outstanding answer until the deadline: true when it
    // came (and was thrown away) or the helper died; false while it is
    // still stuck.
    bool await(long long deadline_ms);
    bool busy() const { return busy_; }
    // Starts the helper if it is not running: 0 or an errno value.
    int start_early() { return pid_ > 0 ? 0 : start(); }
    void stop();

private:
    int start();
    // Reads what has come; true once a whole answer is in.
    bool take_answer(HelperAnswer& answer, bool& died);
    Handler handler_;
    pid_t pid_ = -1;
    int fd_ = -1;
    bool busy_ = false;
    char head_[8] = {}; // of the answer coming in: errno, length
    std::size_t head_got_ = 0;
    std::string body_;
    std::size_t body_got_ = 0;
    // What a read brought beyond the answer it was for.
    std::array<char, 16384> ahead_;
    std::size_t ahead_len_ = 0;
    std::size_t ahead_pos_ = 0;
};

// One request of a run and the mount it works on.
struct RunItem {
    std::string mount;
    std::string request;
};

// The helpers of the program's file calls: one that answers, and those
// stuck on a dead mount, by mount.
class Guard {
public:
    explicit Guard(GuardHelper::Handler handler) : handler_(handler) {}
    // Carries out a request on the filesystem of mount (its mount point),
    // with the deadline timeout_ms from now.
    HelperAnswer call(const std::string& mount, int timeout_ms, const std::string& request);
    // Starts the helper that answers ahead of the first call, so that it
    // gets ready while the program does other work. 0 or an errno value.
    int start_early();
    // Sends a request to the helper that answers, if it is idle, and
    // never waits for the answer: for work that may be lost, as the
    // program ends. Whether it was sent.
    bool post(const std::string& request);
    // Whether a helper is stuck on that mount.
    bool stuck(const std::string& mount) const { return stuck_.contains(mount); }

    // Starts a run of the items (none of them on a mount with a stuck
    // helper) in the helper that answers, after what it still had to do;
    // an earlier run ends first. 0, or the errno of a helper that could
    // not be started.
    int start_run(const std::vector<RunItem>& items, bool stop_at_success, int timeout_ms);
    // Whether the run has an answer yet to be taken, and whose: which run
    // (a number of its own for every run) and the item's index in it.
    bool run_pending() const { return run_ && run_->next < run_->wanted && (!run_->ended || !run_->held.empty()); }
    unsigned run_id() const { return run_ ? run_->id : 0; }
    std::size_t run_position() const { return run_ ? run_->next : 0; }
    // The answer of the run's next item, waited for until the deadline. A
    // time-out leaves the run as it was: wait again, cancel or give up.
    HelperAnswer run_next(long long deadline_ms);
    // The answer run_next just gave ended its run with a request that the
    // helper serves after it (then_serve, flagged by more): run_next gives
    // that one's answer next, on the same mount.
    void expect_follow_up();
    // The helper ends the run after the item it is at; run_next still
    // gives that item's answer, and none after it.
    void cancel_run();
    // The helper, still at the run's next item, is kept as stuck on that
    // item's mount; the run's answers are lost.
    void give_up_run();

private:
    struct Run {
        unsigned id = 0;
        std::vector<std::string> mounts;
        std::size_t next = 0;   // the item whose answer run_next gives
        std::size_t read = 0;   // answers read from the helper
        std::size_t wanted = 0; // answers from here on are thrown away
        bool ended = false;     // the helper has given its last answer
        bool parked = false;    // or was given up as stuck
        bool cancelled = false;
        std::deque<HelperAnswer> held; // read, not yet taken
    };
    // Makes the ready helper free for a request: a run still going is
    // cancelled and its answers read for a moment (the ones still wanted
    // are held), else the helper kept as stuck on the mount of the item it
    // is at.
    void settle(long long deadline_ms);
    void park(const std::string& mount);

    GuardHelper::Handler handler_;
    std::unique_ptr<GuardHelper> ready_;
    std::map<std::string, std::unique_ptr<GuardHelper>> stuck_;
    std::optional<Run> run_;
    unsigned runs_started_ = 0;
};

} // namespace vm::host
