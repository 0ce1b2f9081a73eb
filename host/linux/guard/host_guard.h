// What the host's services share: the helpers, the deadline, the
// critical-error handler and the notices, and a job carried out under the
// critical-error rule.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>

#include "base/platform.h"
#include "host/linux/guard/batch.h"
#include "host/linux/guard/guard.h"
#include "host/linux/guard/stuck_record.h"

namespace vm::host {

// What the host passed over or left out by itself, each line said once.
class Notes {
public:
    void note(const std::string& text, bool left_out);
    // The same, also when it was said before (a failure of this store).
    void say(const std::string& text, bool left_out);
    void note_no_start(int error);
    bool take(Notice& out);

private:
    std::deque<Notice> pending_;
    std::set<std::string> said_;
};

struct Guarded {
    Answer answer;
    bool not_ready = false; // and the handler did not ask for a retry
};

struct HostGuard {
    Guard guard;
    // The surveys of filesystems that can keep a caller waiting; a mount
    // with a query still out there counts as stuck for every other job.
    SurveyBatch batch;
    Notes notes;
    int timeout_ms = 2000;
    CriticalErrorHandler handler = nullptr;

    // The handler's answer after a job that did not answer: true for a retry.
    bool retry_after_not_ready();
    // The job, again as long as the handler asks for it while it does not
    // answer or answers that its device is not ready; a retry of a job
    // whose helper is stuck waits for that helper. what, when given, names
    // the job in the notice of one that was let fail.
    Guarded call(const Job& job, const std::string& what = {});
    // Guard::run, with the jobs on a mount that the batch is still stuck on
    // timed out at once.
    std::vector<Answer> run(const std::vector<Job>& jobs, const std::function<void(std::size_t)>& before_wait = {});
    // Whether a helper of either kind is stuck on that mount, or one that
    // an earlier run left there.
    bool stuck(const std::string& mount) { return guard.stuck(mount) || batch.out_on(mount) || remembered_stuck(mount); }

    // Mounts (by mount point) on which an earlier run left a helper that
    // the kernel would not free: not asked again while it stays.
    std::map<std::string, StuckRecord> remembered;
    // Whether that helper is still there (one that has gone is forgotten).
    bool remembered_stuck(const std::string& mount);
    // For a retry: waits within the deadline for it to go; true when it went.
    bool wait_remembered(const std::string& mount);
    // Why a job failed, in a few words.
    std::string why(const Answer& a) const;
};

} // namespace vm::host
