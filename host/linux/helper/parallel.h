// A helper that asks several filesystems at once, a thread each, so that
// any number of them that do not answer cost one deadline together.
#pragma once

#include <string>
#include <vector>

namespace vm::host {

struct ParallelQuery {
    std::string path;
    unsigned mount_id = 0; // the mount expected at path, 0 for any
    unsigned major = 0, minor = 0;
    std::string fstype, source;
    bool with_label = false;
};

// Runs in the helper: every query on a thread of its own; each answer,
// a reply whose id is the query's index with a packed StatfsAnswer, is
// written to fd as one piece as soon as it is there (pieces below
// PIPE_BUF reach a pipe whole). Returns once all have answered.
void answer_in_parallel(int fd, const std::vector<ParallelQuery>& queries);

} // namespace vm::host
