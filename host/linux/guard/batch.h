// Queries of filesystems that can keep a caller waiting (network and FUSE
// filesystems), asked all at once by a helper with a thread for each, so
// that several dead mounts cost one deadline together. A query that
// missed its deadline stays out: the next survey, or a retry, waits for
// its answer instead of asking that mount again.
#pragma once

#include <sys/types.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "host/linux/guard/guard.h"
#include "host/linux/helper/parallel.h"

namespace vm::host {

class SurveyBatch {
public:
    SurveyBatch() = default;
    SurveyBatch(const SurveyBatch&) = delete;
    SurveyBatch& operator=(const SurveyBatch&) = delete;
    ~SurveyBatch();

    // One filesystem's query, under the caller's key for it, and the mount
    // point of the filesystem it touches.
    struct Query {
        int key = 0;
        std::string mount;
        ParallelQuery query;
    };
    // Asks these filesystems, each answer due timeout_ms from now; a query
    // of the same path still out is waited for instead.
    void start(const std::vector<Query>& queries, int timeout_ms);
    // Waits for the answer of the query of that key until its deadline,
    // and takes it: done with the packed figures, timeout, lost or no_start.
    Answer take(int key);
    // Whether a query on that mount is still out.
    bool out_on(const std::string& mount);
    // Waits until timeout_ms from now for the queries still out on that
    // mount: true when none is left.
    bool wait_out(const std::string& mount, int timeout_ms);
    // As the program ends: the helpers still at a query killed; those the
    // kernel did not free by until_ms, with the mount of each query they
    // were still at.
    std::vector<Held> end(long long until_ms);

private:
    struct Run {
        pid_t pid = -1;
        int fd = -1;
        bool ended = false;
        std::vector<std::string> paths;
        std::vector<std::string> mounts;
        std::vector<Answer> answers;
        std::vector<bool> answered;
        std::string partial;
    };
    struct Slot {
        bool waiting = false;
        int run = -1;
        std::size_t index = 0;
        long long deadline_ms = 0;
        Answer failed; // where its run could not start
    };
    int launch(const std::vector<Query>& queries, int& error);
    void read_available(int run);
    void close_finished();

    std::map<int, Slot> slots_;
    std::map<int, Run> runs_;
    std::map<std::string, std::pair<int, std::size_t>> out_; // path: run and index of a query still out
    int next_run_ = 0;
};

} // namespace vm::host
