// Filesystem calls that cannot hang the program. Each runs in a helper
// process with a deadline: a thread stuck in the kernel on a dead mount
// would keep the whole process from ever being reaped, a helper process is
// simply left to the kernel. The free-space queries of a survey run in one
// helper, a thread per drive, so that several dead mounts cost one deadline.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vm::host {

// Whether an errno means the device is there but not answering, as a
// drive without a diskette was: EIO, ENOTCONN, ESTALE, ETIMEDOUT, ...
bool errno_means_not_ready(int error);

// Milliseconds of a monotonic clock.
long long monotonic_ms();

struct HelperAnswer {
    enum class Status {
        done,    // the work ran; error and data hold its answer
        timeout, // no answer within the deadline
        lost,    // no helper could be started, or it died without answering
    };
    Status status = Status::lost;
    int error = 0;
    std::string data;
};

// Runs work in a helper process and waits at most timeout_ms for its
// answer. work returns an errno (0 for success) and may fill data. A helper
// that does not answer in time is killed and left to the kernel.
HelperAnswer run_in_helper(int timeout_ms, const std::function<int(std::string& data)>& work);

// A helper process that stays for further calls as long as it answers in
// time, so that a file search along PATH costs no process per directory.
// Requests are texts that handler understands; a helper that misses a
// deadline is given up and the next call starts a new one.
class GuardHelper {
public:
    using Handler = int (*)(const std::string& request, std::string& data);
    explicit GuardHelper(Handler handler) : handler_(handler) {}
    GuardHelper(const GuardHelper&) = delete;
    GuardHelper& operator=(const GuardHelper&) = delete;
    ~GuardHelper() { drop(); }

    HelperAnswer call(int timeout_ms, const std::string& request);

private:
    bool start();
    void drop();
    Handler handler_;
    pid_t pid_ = -1;
    int fd_ = -1;
};

// Fields of a request, each with its length, so that any bytes survive.
std::string pack_fields(const std::vector<std::string>& fields);
std::vector<std::string> unpack_fields(const std::string& packed);

// Reaps helpers that were given up on and have ended since; never waits.
void reap_abandoned_helpers();
// Gives up on a helper: killed, and reaped later if it does not end now.
void abandon_helper(pid_t pid);
// Helpers given up on that have not been reaped yet.
std::size_t abandoned_helper_count();

// The answer of one free-space query.
struct StatfsAnswer {
    enum class Status { ok, error, timeout, lost };
    Status status = Status::lost;
    int error = 0;
    std::uint64_t frsize = 0;
    std::uint64_t blocks = 0;
    std::uint64_t bfree = 0;
    std::uint64_t bavail = 0;
    std::uint64_t files = 0;
    std::uint64_t ffree = 0;
    bool readonly = false;
};

// One helper that queries several drives at once and streams the answers
// back as they come.
class StatfsBatch {
public:
    StatfsBatch() = default;
    StatfsBatch(const StatfsBatch&) = delete;
    StatfsBatch& operator=(const StatfsBatch&) = delete;
    ~StatfsBatch();

    // Starts the queries of (drive, path) pairs; the deadline of every
    // answer is timeout_ms from now.
    void start(const std::vector<std::pair<int, std::string>>& drives, int timeout_ms);
    // Whether drive was asked in this batch and its answer not yet taken.
    bool pending(int drive) const;
    // Waits for drive's answer until the batch deadline, and takes it.
    StatfsAnswer take(int drive);
    // Ends the batch; a helper still busy is left to the kernel.
    void finish();
    bool active() const { return pid_ > 0 || fd_ >= 0; }
    long long started_ms() const { return start_ms_; }

private:
    // Reads what the helper has sent, waiting up to wait_ms; true when
    // something came.
    bool read_available(int wait_ms);

    enum class Slot : std::uint8_t { none, waiting, answered, taken };
    std::array<Slot, 27> slot_{};
    std::array<StatfsAnswer, 27> answer_{};
    pid_t pid_ = -1;
    int fd_ = -1;
    bool eof_ = false;
    long long start_ms_ = 0;
    long long deadline_ms_ = 0;
    std::string partial_;
};

} // namespace vm::host
