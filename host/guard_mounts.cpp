// The guard: the helper that answers, at most one helper stuck per dead
// mount, and the runs of requests of the helper that answers.
#include <algorithm>
#include <cerrno>
#include <utility>

#include "host/guard.h"

namespace vm::host {

namespace {

// How long a request waits for a run that nobody takes answers from any
// more: the helper finishes the item it is at, or is given up as stuck on
// it (one more helper costs less than a deadline).
constexpr long long kSettleMs = 5;

} // namespace

void Guard::park(const std::string& mount) {
    if (ready_) stuck_[mount] = std::move(ready_);
}

void Guard::settle(long long deadline_ms) {
    if (!run_ || run_->ended) return;
    deadline_ms = std::min(deadline_ms, monotonic_ms() + kSettleMs);
    if (!run_->cancelled) cancel_run();
    while (!run_->ended) {
        HelperAnswer a = ready_ ? ready_->next(deadline_ms) : HelperAnswer{};
        if (a.status == HelperAnswer::Status::timeout) {
            park(run_->mounts[std::min(run_->read, run_->mounts.size() - 1)]);
            run_->ended = true;
            run_->parked = true;
            return;
        }
        if (a.status != HelperAnswer::Status::done || !a.more) run_->ended = true;
        if (a.status != HelperAnswer::Status::done) break;
        const std::size_t index = run_->read++;
        if (index >= run_->next && index < run_->wanted) run_->held.push_back(std::move(a));
    }
}

int Guard::start_early() {
    if (!ready_) ready_ = std::make_unique<GuardHelper>(handler_);
    return ready_->start_early();
}

bool Guard::post(const std::string& request) {
    if (!ready_ || ready_->busy() || (run_ && !run_->ended)) return false;
    return ready_->send(request) == 0;
}

int Guard::start_run(const std::vector<RunItem>& items, bool stop_at_success, int timeout_ms) {
    const long long deadline = monotonic_ms() + timeout_ms;
    std::erase_if(stuck_, [](auto& entry) { return entry.second->await(0) && (entry.second->stop(), true); });
    settle(deadline);
    run_.reset();
    if (items.empty()) return 0;
    if (!ready_) ready_ = std::make_unique<GuardHelper>(handler_);
    std::vector<std::string> requests;
    requests.reserve(items.size());
    for (const auto& item : items) requests.push_back(item.request);
    const int e = ready_->send(pack_run(requests, stop_at_success));
    if (e != 0) return e > 0 ? e : EPIPE;
    Run run;
    run.id = ++runs_started_;
    for (const auto& item : items) run.mounts.push_back(item.mount);
    run.wanted = run.mounts.size();
    run_ = std::move(run);
    return 0;
}

HelperAnswer Guard::run_next(long long deadline_ms) {
    HelperAnswer a;
    if (!run_ || run_->next >= run_->wanted) return a; // lost: not asked, or given up
    if (!run_->held.empty()) {
        a = std::move(run_->held.front());
        run_->held.pop_front();
        ++run_->next;
        return a;
    }
    if (run_->parked) {
        a.status = HelperAnswer::Status::timeout;
        return a;
    }
    if (run_->ended || !ready_) {
        run_->next = run_->wanted; // ended before this item
        return a;
    }
    a = ready_->next(deadline_ms);
    if (a.status == HelperAnswer::Status::timeout) return a;
    if (a.status != HelperAnswer::Status::done || !a.more) run_->ended = true;
    if (a.status != HelperAnswer::Status::done) {
        run_->next = run_->wanted;
        return a;
    }
    ++run_->read;
    ++run_->next;
    return a;
}

void Guard::expect_follow_up() {
    if (!run_ || run_->next == 0 || run_->next > run_->mounts.size()) return;
    // The items after the one answered are never served.
    run_->mounts.resize(run_->next);
    run_->mounts.push_back(run_->mounts.back());
    run_->wanted = run_->next + 1;
}

void Guard::cancel_run() {
    if (!run_ || run_->ended || run_->cancelled) return;
    if (ready_) ready_->cancel();
    run_->cancelled = true;
    // The answer of the item the helper is at still counts.
    run_->wanted = std::min(run_->wanted, run_->read + 1);
}

void Guard::give_up_run() {
    if (!run_) return;
    if (!run_->ended) park(run_->mounts[std::min(run_->read, run_->mounts.size() - 1)]);
    run_.reset();
}

HelperAnswer Guard::call(const std::string& mount, int timeout_ms, const std::string& request) {
    const long long deadline = monotonic_ms() + timeout_ms;
    // Stuck helpers that have answered since are done with.
    std::erase_if(stuck_, [](auto& entry) { return entry.second->await(0) && (entry.second->stop(), true); });
    if (auto it = stuck_.find(mount); it != stuck_.end()) {
        // The mount has a call out already: wait for that one, fork nothing.
        if (!it->second->await(deadline)) {
            HelperAnswer a;
            a.status = HelperAnswer::Status::timeout;
            return a;
        }
        it->second->stop();
        stuck_.erase(it);
    }
    settle(deadline);
    if (!ready_) ready_ = std::make_unique<GuardHelper>(handler_);
    HelperAnswer a = ready_->call(deadline, request);
    if (a.status == HelperAnswer::Status::timeout) park(mount);
    return a;
}

} // namespace vm::host
