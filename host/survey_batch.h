// The free-space queries of a survey: one helper asks all drives at once,
// a thread per drive, so that several dead mounts cost one deadline. A
// query that missed its deadline stays out: the next survey, or a retry,
// waits for its answer instead of asking that mount again.
#pragma once

#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vm::host {

// The answer of one free-space query, as statvfs gave it.
struct StatfsAnswer {
    enum class Status { ok, error, timeout, lost, no_start };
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

// What a drive's query asks: the path, and the device expected there
// (0:0 for unknown), so that the directory under an unmounted drive is
// never taken for the drive.
struct DriveQuery {
    int drive = 0;
    std::string path;
    unsigned major = 0, minor = 0;
};

// errno of an answer that found another filesystem at the path.
inline constexpr int kMountGone = EXDEV;

// The free-space query itself: the path, which must be on the device
// major:minor where that is not 0:0. The errno, 0 for an answer.
int ask_statfs(const std::string& path, unsigned major, unsigned minor, StatfsAnswer& out);
// An answer as the data of a helper's answer, and back.
std::string pack_statfs(const StatfsAnswer& a);
StatfsAnswer unpack_statfs(int error, const std::string& data);

class SurveyBatch {
public:
    SurveyBatch() = default;
    SurveyBatch(const SurveyBatch&) = delete;
    SurveyBatch& operator=(const SurveyBatch&) = delete;
    ~SurveyBatch();

    // A new survey of these drives; each answer is due timeout_ms from now.
    void start(const std::vector<DriveQuery>& queries, int timeout_ms);
    // Whether drive was asked in this survey and its answer not yet taken.
    bool pending(int drive) const;
    // Whether a query of that path from an earlier survey is still out.
    bool still_out(const std::string& path);
    // Waits for drive's answer until its deadline, and takes it.
    StatfsAnswer take(int drive);
    // Asks drive again, due timeout_ms from now: a query still out is
    // waited for, not repeated.
    void retry(const DriveQuery& query, int timeout_ms);

private:
    struct Run {
        pid_t pid = -1;
        int fd = -1;
        bool ended = false;
        std::vector<std::string> paths;
        std::vector<StatfsAnswer> answers;
        std::vector<bool> answered;
        std::string partial;
    };
    struct Slot {
        bool waiting = false;
        int run = -1;
        std::size_t index = 0;
        long long deadline_ms = 0;
    };
    // Starts a helper for the queries; the run's number, or -1 and the
    // answer given to all of them when none could be started.
    int launch(const std::vector<DriveQuery>& queries);
    void read_available(int run);
    void close_finished();

    std::array<Slot, 27> slots_{};
    std::array<StatfsAnswer, 27> failed_{}; // for drives whose run could not start
    std::map<int, Run> runs_;
    std::map<std::string, std::pair<int, std::size_t>> out_; // path: run and index of a query still out
    int next_run_ = 0;
};

} // namespace vm::host
