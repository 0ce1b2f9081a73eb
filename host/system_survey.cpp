// The survey side of the host system: the mount table afresh, the
// free-space queries of a survey and the labels of its drives.
//
// A survey asks its drives one after the other in the helper that is
// already running, which costs no process and no thread. A drive that
// does not answer within a short first deadline keeps its full deadline
// there, and the drives after it are asked all at once by the batch, so
// that several dead mounts still cost one deadline together.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "host/requests.h"
#include "host/system.h"

namespace vm::host {

namespace {

// Answers of one survey older than this belong to an earlier survey.
constexpr long long kBatchReuseMs = 1000;
// How long the mount table read at start-up serves the first survey.
constexpr long long kFreshTableMs = 250;
// A healthy drive answers a free-space query within microseconds.
constexpr long long kFirstAnswerMs = 20;

// DOS error numbers the core sees as non-zero results.
constexpr int kInvalidDrive = 15;
constexpr int kNotReady = 21;

StatfsAnswer statfs_answer(const HelperAnswer& h) {
    StatfsAnswer a;
    switch (h.status) {
    case HelperAnswer::Status::done: return unpack_statfs(h.error, h.data);
    case HelperAnswer::Status::timeout: a.status = StatfsAnswer::Status::timeout; break;
    case HelperAnswer::Status::no_start: a.status = StatfsAnswer::Status::no_start; break;
    case HelperAnswer::Status::lost: a.status = StatfsAnswer::Status::lost; break;
    }
    a.error = h.error;
    return a;
}

} // namespace

void HostSystem::refresh_mounts() {
    // The table read at start-up is fresh for the first survey; making a
    // large one costs the kernel milliseconds.
    if (table_read_ms_ != 0 && monotonic_ms() - table_read_ms_ <= kFreshTableMs) {
        table_read_ms_ = 0;
        return;
    }
    table_read_ms_ = 0;
    letters_.refresh(parse_mountinfo(read_proc_file("/proc/self/mountinfo")));
}

void HostSystem::start_survey(int first, int last) {
    refresh_mounts();
    ++survey_serial_;
    survey_started_ms_ = monotonic_ms();
    for (auto& a : asks_) a = SurveyAsk{};
    std::vector<DriveQuery> to_batch, in_run;
    for (int d = std::max(first, 1); d <= std::min(last, 26); ++d) {
        if (!letters_.present(d)) continue;
        const DriveQuery q = letters_.query(d);
        SurveyAsk& ask = asks_[static_cast<std::size_t>(d)];
        ask.pending = true;
        if (batch_.still_out(q.path)) to_batch.push_back(q); // its earlier query is waited for
        else if (guard_.stuck(letters_.mount_of(q.path))) ask.alone = true;
        else in_run.push_back(q);
    }
    std::vector<RunItem> items;
    for (const auto& q : in_run) items.push_back({letters_.mount_of(q.path), pack_fields(request_statfs(q))});
    // Without a screen every label is wanted right after: the same run asks
    // them, after all the free space.
    std::vector<DriveQuery> labelled;
    if (all_labels_) {
        for (const auto& q : in_run) {
            if (has_no_label(q.drive)) continue;
            labelled.push_back(q);
            items.push_back({letters_.mount_of(q.path), pack_fields(label_request(q.drive))});
        }
    }
    std::size_t k = 0;
    bool all_answered = false;
    if (!items.empty() && guard_.start_run(items, false, timeout_ms_) == 0) {
        long long last_answer = survey_started_ms_;
        all_answered = true;
        for (; k < in_run.size(); ++k) {
            SurveyAsk& ask = asks_[static_cast<std::size_t>(in_run[k].drive)];
            const long long deadline = std::min(last_answer + kFirstAnswerMs, survey_started_ms_ + timeout_ms_);
            const HelperAnswer h = guard_.run_next(deadline);
            if (h.status == HelperAnswer::Status::timeout) {
                // Slow or dead: it keeps its deadline, the rest are asked at once.
                guard_.cancel_run();
                ask.in_run = true;
                all_answered = false;
                ++k;
                break;
            }
            if (h.status != HelperAnswer::Status::done) {
                all_answered = false;
                break; // the batch asks it again
            }
            ask.answered = true;
            ask.answer = statfs_answer(h);
            last_answer = monotonic_ms();
        }
    }
    if (all_labels_ && all_answered) take_run_labels(labelled);
    to_batch.insert(to_batch.end(), in_run.begin() + static_cast<std::ptrdiff_t>(k), in_run.end());
    const long long left = survey_started_ms_ + timeout_ms_ - monotonic_ms();
    batch_.start(to_batch, static_cast<int>(std::max<long long>(left, 1)));
    last_query_ms_ = monotonic_ms();
}

void HostSystem::take_run_labels(const std::vector<DriveQuery>& drives) {
    labels_serial_ = survey_serial_;
    labels_ms_ = monotonic_ms();
    for (auto& l : labels_) l.reset();
    for (const auto& q : drives) {
        HelperAnswer h = guard_.run_next(monotonic_ms() + timeout_ms_);
        if (h.status == HelperAnswer::Status::lost) return;
        const bool timed_out = h.status == HelperAnswer::Status::timeout;
        labels_[static_cast<std::size_t>(q.drive)] = std::move(h);
        // That drive's label then asks for a retry; the rest are asked alone.
        if (timed_out) {
            guard_.give_up_run();
            return;
        }
    }
}

bool HostSystem::survey_pending(int drive) const {
    return drive >= 1 && drive <= 26 && asks_[static_cast<std::size_t>(drive)].pending;
}

StatfsAnswer HostSystem::take_survey_answer(int drive) {
    SurveyAsk& ask = asks_[static_cast<std::size_t>(drive)];
    const SurveyAsk was = ask;
    ask = SurveyAsk{};
    if (was.answered) return was.answer;
    if (was.in_run) {
        const HelperAnswer h = guard_.run_next(survey_started_ms_ + timeout_ms_);
        if (h.status == HelperAnswer::Status::timeout) guard_.give_up_run(); // stuck on that mount
        return statfs_answer(h);
    }
    if (was.alone) {
        const DriveQuery q = letters_.query(drive);
        return statfs_answer(guard_.call(letters_.mount_of(q.path), timeout_ms_, pack_fields(request_statfs(q))));
    }
    return batch_.take(drive);
}

void HostSystem::begin_survey(int first, int last) { start_survey(first, last); }

int HostSystem::first_drive() {
    for (int d = 1; d <= 2; ++d) {
        if (letters_.map().slots[static_cast<std::size_t>(d)].assigned) return d;
    }
    return 3;
}

int HostSystem::disk_free_space(int drive) {
    if (drive < 1 || drive > 26) return -1;
    // The drives of one survey come one after the other: without a begun
    // survey, the first asks them all, the others take their answers.
    if (!letters_.present(drive)) return -1;
    if (!survey_pending(drive) || monotonic_ms() - last_query_ms_ > kBatchReuseMs) {
        start_survey(drive, 26);
        if (!letters_.present(drive)) return -1;
    }
    const auto i = static_cast<std::size_t>(drive);
    for (;;) {
        const StatfsAnswer a = take_survey_answer(drive);
        last_query_ms_ = monotonic_ms();
        last_answer_[i] = a;
        last_status_[i] = a.status == StatfsAnswer::Status::ok        ? Filesystem::Status::ok
                          : a.status == StatfsAnswer::Status::timeout ? Filesystem::Status::timeout
                                                                      : Filesystem::Status::not_ready;
        if (a.status == StatfsAnswer::Status::ok) {
            return 0;
        }
        if (a.status == StatfsAnswer::Status::no_start) {
            note_no_start(a.error);
            return -1;
        }
        // A path that is gone, or cannot be entered, is no drive.
        if (a.status == StatfsAnswer::Status::error && !errno_means_not_ready(a.error)) return -1;
        if (!retry_after_not_ready()) {
            last_query_ms_ = monotonic_ms();
            return -1;
        }
        // Again: a query still out is waited for, not repeated.
        const DriveQuery q = letters_.query(drive);
        SurveyAsk& ask = asks_[i];
        ask.pending = true;
        if (batch_.still_out(q.path)) batch_.retry(q, timeout_ms_);
        else ask.alone = true;
    }
}

bool HostSystem::describe_drive(int drive, Filesystem& out) {
    if (!letters_.present(drive)) return false;
    const auto i = static_cast<std::size_t>(drive);
    const DriveSlot& s = letters_.slot(drive);
    out = Filesystem{};
    out.mount = s.path;
    out.device = s.source;
    out.fstype = s.fstype;
    out.status = last_status_[i];
    const StatfsAnswer& a = last_answer_[i];
    if (out.status == Filesystem::Status::ok) {
        const CheckedFigures c = check_figures(a);
        out.size = c.size;
        out.free = c.free;
        out.avail = c.avail;
        out.files = a.files;
        out.files_free = std::min(a.ffree, a.files);
        out.readonly = a.readonly;
    } else if (out.status == Filesystem::Status::timeout) {
        out.error = "no answer within " + std::to_string(timeout_ms_) + " ms";
    } else if (out.status == Filesystem::Status::not_ready) {
        if (a.status == StatfsAnswer::Status::no_start) out.error = "cannot start a helper process: ";
        if (a.error != 0) out.error += std::strerror(a.error);
    }
    return true;
}

bool HostSystem::has_no_label(int drive) const {
    // A filesystem in memory has no device to name it and nothing that can
    // keep an answer waiting: no helper need be asked.
    const std::string& type = letters_.slot(drive).fstype;
    return type == "tmpfs" || type == "ramfs" || type == "devtmpfs";
}

std::vector<std::string> HostSystem::label_request(int drive) const {
    const DriveSlot& s = letters_.slot(drive);
    return request_label(s.path, s.source, s.major, s.minor, s.fstype);
}

void HostSystem::ask_labels(int from) {
    labels_serial_ = survey_serial_;
    labels_ms_ = monotonic_ms();
    for (auto& l : labels_) l.reset();
    // The drives from there on that answered the survey; one that hangs
    // on its label costs its deadline, and the run goes on after it.
    std::vector<int> drives;
    for (int d = from; d <= 26; ++d) {
        if (letters_.present(d) && last_status_[static_cast<std::size_t>(d)] == Filesystem::Status::ok &&
            !has_no_label(d)) {
            drives.push_back(d);
        }
    }
    std::size_t k = 0;
    while (k < drives.size()) {
        std::vector<int> asked;
        std::vector<RunItem> items;
        for (std::size_t j = k; j < drives.size(); ++j) {
            const std::string mount = letters_.mount_of(letters_.slot(drives[j]).path);
            if (guard_.stuck(mount)) continue; // asked alone when wanted
            asked.push_back(drives[j]);
            items.push_back({mount, pack_fields(label_request(drives[j]))});
        }
        if (items.empty() || guard_.start_run(items, false, timeout_ms_) != 0) return;
        k = drives.size();
        for (std::size_t j = 0; j < asked.size(); ++j) {
            const HelperAnswer h = guard_.run_next(monotonic_ms() + timeout_ms_);
            if (h.status == HelperAnswer::Status::lost) return;
            labels_[static_cast<std::size_t>(asked[j])] = h;
            if (h.status == HelperAnswer::Status::timeout) {
                guard_.give_up_run();
                k = static_cast<std::size_t>(std::find(drives.begin(), drives.end(), asked[j]) - drives.begin()) + 1;
                break;
            }
        }
    }
}

int HostSystem::drive_label(int drive, std::string& utf8) {
    if (!letters_.present(drive)) return kInvalidDrive;
    // A second drive's label in one survey: the labels of all drives are
    // being read (a record per drive, a line per drive), so the rest are
    // asked in one run. The panel of the selected drive asks it alone,
    // unless no screen shows it: then every label goes to a record.
    if (labels_serial_ != survey_serial_ && all_labels_ && label_survey_ != survey_serial_) {
        ask_labels(1);
    } else if (labels_serial_ != survey_serial_ && label_survey_ == survey_serial_ && drive != last_label_drive_) {
        ask_labels(drive);
    }
    label_survey_ = survey_serial_;
    last_label_drive_ = drive;
    if (has_no_label(drive)) {
        utf8.clear();
        seen_label_ = {drive, survey_serial_, monotonic_ms(), utf8};
        return 0;
    }
    // The same drive again in the same survey, a moment later (the panel,
    // then the store's record of it): the answer just given.
    if (seen_label_.drive == drive && seen_label_.serial == survey_serial_ &&
        monotonic_ms() - seen_label_.ms <= kBatchReuseMs) {
        utf8 = seen_label_.utf8;
        return 0;
    }
    const auto i = static_cast<std::size_t>(drive);
    // Each is taken once, and fresh: a later look asks again.
    std::optional<HelperAnswer> first;
    if (labels_[i] && monotonic_ms() - labels_ms_ <= kBatchReuseMs) first = std::move(labels_[i]);
    labels_[i].reset();
    const DriveSlot s = letters_.slot(drive);
    const Guarded g = guarded(s.path, label_request(drive), "", first ? &*first : nullptr);
    if (g.not_ready) return kNotReady;
    utf8 = g.answer.error == 0 ? g.answer.data : std::string();
    seen_label_ = {drive, survey_serial_, monotonic_ms(), utf8};
    return 0;
}

} // namespace vm::host
