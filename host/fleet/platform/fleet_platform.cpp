/*
 * Turns a server's answers into the lettered filesystems, history and forecasts that the rest of
 * volmeter asks its platform for. use_source comes first: it fills settings_ and calls ask_engine,
 * which replaces filesystems_, used_ and used_index_ together, and only once the survey has
 * succeeded. survey then hands out the stored list, asking again unless an answer from use_source
 * is still waiting. read_history asks the server for a single filesystem's window, or falls back
 * on the points in used_. Failures that still leave something to show go to notices_, which
 * take_notice empties before it turns to the base class.
 */
#include "host/fleet/platform/fleet_platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "report/history.h"
#include "report/record.h"

namespace vm::host {

namespace {

// The zero byte keeps the parts apart: "a" with "bc" and "ab" with "c" would otherwise give the
// same key. A missing d counts as an empty one.
std::string key_of(const std::string& a, const std::string& b, const std::string& c, const std::string& d = {}) {
    std::string k = a;
    for (const std::string* p : {&b, &c, &d}) {
        k += '\0';
        k += *p;
    }
    return k;
}

int errno_of(int fleet_result) {
    switch (fleet_result) {
    case kFleetOk: return 0;
    case kFleetBadSettings: return EINVAL;
    case kFleetUnreachable: return ETIMEDOUT;
    default: return EPROTO;
    }
}

HistoryFit fit_of(const MountHistory& h) {
    HistoryFit f;
    f.samples = h.samples;
    f.first_ms = h.first_ms;
    f.last_ms = h.last_ms;
    f.ref = h.ref;
    f.st = h.st;
    f.sy = h.sy;
    f.stt = h.stt;
    f.sty = h.sty;
    return f;
}

} // namespace

// Each argument is read once from left to right and what is put in is not read again, so a mount
// point that itself contains %h stays as it is. "%%h" gives "%h", and a % at the end or before
// another letter is kept.
std::vector<std::string> expand_companion_arguments(const std::vector<std::string>& args, const std::string& host,
                                                    const std::string& mount) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (const std::string& a : args) {
        std::string w;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] == '%' && i + 1 < a.size() && (a[i + 1] == 'h' || a[i + 1] == 'm' || a[i + 1] == '%')) {
                const char c = a[++i];
                w += c == 'h' ? host : c == 'm' ? mount : std::string("%");
            } else {
                w += a[i];
            }
        }
        out.push_back(std::move(w));
    }
    return out;
}

int FleetPlatform::use_source(const Source& source, std::string& error) {
    if (source.url.empty()) {
        error = "volmeter-fleet reads a fleet: --from URL names its Prometheus server";
        return EINVAL;
    }
    settings_.url = source.url;
    settings_.token_file = source.token_file;
    settings_.host_regex = source.host_regex;
    settings_.mount_regex = source.mount_regex;
    settings_.deadline_ms = host_.guard.timeout_ms;
    if (const int r = check_settings(settings_, error)) return errno_of(r);
    const int e = ask_engine(error);
    // The first survey after this can use the answer just read instead of asking twice.
    fresh_ = e == 0;
    return e;
}

// A failed survey returns before a member is changed, so the earlier figures stay whole. A failed
// month does not fail the call: it leaves a notice, and the filesystems are then ordered by use
// alone.
int FleetPlatform::ask_engine(std::string& error) {
    // The month for the forecasts asked at the same time as the survey,
    // under the same deadline: together they take as long as the longer.
    const long long now = unix_time_ms();
    std::vector<FleetUsed> used;
    std::string why;
    // The thread writes only used and why, and this one s and error, so they share nothing that
    // changes. now is taken before both so that the month ends where the forecasts start.
    std::thread month([&] {
        if (fleet_used(settings_, now, kHistoryDays, used, why) != kFleetOk) used.clear();
    });
    FleetSurvey s;
    const int surveyed = survey_fleet(settings_, s, error);
    // Before the return below: used and why must not be read while the thread runs, and destroying
    // a thread not yet joined ends the program.
    month.join();
    if (surveyed != kFleetOk) return errno_of(surveyed);
    asked_ms_ = now;
    if (!why.empty()) notices_.push_back(Notice{"no forecasts from the engine: " + why, false});
    used_ = std::move(used);

    std::map<std::string, std::size_t> by_target;
    for (std::size_t i = 0; i < used_.size(); ++i) {
        const FleetUsed& u = used_[i];
        // The suffix keeps the two sources of one mount apart, so a filesystem is matched only
        // with points from its own source. Of two equal keys the first stays.
        by_target.emplace(key_of(u.instance, u.job, u.mount, u.device) + (u.from_volmeter ? "v" : "n"), i);
    }
    // Its values are positions in used_, which has just been replaced.
    used_index_.clear();
    const long long offset = local_utc_offset_ms();

    struct Ranked {
        Filesystem fs;
        double days = 0, use = 0;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(s.filesystems.size());
    for (const FleetFilesystem& f : s.filesystems) {
        // Without a forecast the days stay infinite and sort after any finite number. A size of 0
        // leaves use at -1, behind an empty filesystem's 0.
        Ranked r{f.fs, std::numeric_limits<double>::infinity(), -1};
        r.fs.host = f.host;
        r.fs.letter = 0;
        if (!f.up) {
            r.fs.error = "target down";
            if (f.last_seen_ms > 0) r.fs.error += ", last seen " + iso_utc(f.last_seen_ms);
            r.fs.down_since_ms = f.last_seen_ms;
        }
        const auto u = by_target.find(key_of(f.instance, f.job, f.fs.mount, f.fs.device) + (f.from_volmeter ? "v" : "n"));
        // Keyed by host, not by instance and job, because that is what a HistoryId carries. Where
        // two targets share host, mount and device, the first one is kept.
        if (u != by_target.end()) used_index_.emplace(key_of(f.host, f.fs.mount, f.fs.device), u->second);
        if (r.fs.size > 0) r.use = static_cast<double>(r.fs.size - r.fs.avail) / static_cast<double>(r.fs.size);
        if (r.fs.status == Filesystem::Status::ok && u != by_target.end()) {
            MountHistory h = empty_history(asked_ms_, offset);
            for (const auto& [t, v] : used_[u->second].points) {
                if (t > asked_ms_ - kHistoryDays * kDayMs) add_sample(h, t, static_cast<std::uint64_t>(v));
            }
            // The points give the trend, while the space used and available now come from the
            // survey itself.
            const Forecast fc = forecast(h, asked_ms_, r.fs.size - r.fs.free, r.fs.avail);
            // Full already counts as 0 days and so sorts to the front. Kinds other than these two
            // keep the infinity.
            if (fc.kind == Forecast::Kind::full) r.days = 0;
            if (fc.kind == Forecast::Kind::filling) r.days = fc.full_in_days;
        }
        ranked.push_back(std::move(r));
    }
    // Those that need attention first: soonest full, then the most in use.
    std::vector<std::size_t> order(ranked.size());
    // Positions are sorted rather than the entries, because those left without a letter are listed
    // in the survey's order further down.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // For example 3 days, then 10 days, then no forecast at 95% used, then no forecast at 40%.
    // Equal ones keep the survey's order, so letters do not change places between them.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (ranked[a].days != ranked[b].days) return ranked[a].days < ranked[b].days;
        return ranked[a].use > ranked[b].use;
    });
    std::vector<bool> lettered_at(ranked.size(), false);
    filesystems_.clear();
    // There are 24 letters to give, numbered 3 to 26. Letter n goes to position n - 3 of
    // filesystems_, and lettered() relies on that.
    for (std::size_t k = 0; k < order.size() && k < 24; ++k) {
        Ranked& r = ranked[order[k]];
        r.fs.letter = static_cast<int>(k) + 3;
        lettered_at[order[k]] = true;
        filesystems_.push_back(r.fs);
    }
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        if (!lettered_at[i]) filesystems_.push_back(std::move(ranked[i].fs));
    }
    // current_ counts from 0 and letters from 1, so 2 stands for letter 3. The new survey may be
    // shorter than the last and no longer have the letter that was current.
    if (!lettered(current_ + 1)) current_ = 2;
    return 0;
}

// Takes a letter's number, 3 to 26, so callers that hold a drive counted from 0 add 1. The pointer
// is good until ask_engine next rebuilds the list.
const Filesystem* FleetPlatform::lettered(int drive) const {
    if (drive < 3 || drive > 26) return nullptr;
    const std::size_t i = static_cast<std::size_t>(drive - 3);
    return i < filesystems_.size() && filesystems_[i].letter == drive ? &filesystems_[i] : nullptr;
}

// A drive without a filesystem leaves the current one as it was. The result is 26 either way.
int FleetPlatform::select_drive(int drive) {
    if (lettered(drive + 1) != nullptr) current_ = drive;
    return 26;
}

void FleetPlatform::survey(const SurveyRequest& request, SurveyResult& out, const std::function<void(int)>& reading) {
    if (!fresh_) {
        // F5: asked again; an engine that does not answer now leaves the
        // figures it gave before, and says why.
        if (const Filesystem* first = lettered(std::max(request.first, 3)); first != nullptr) reading(first->letter);
        std::string error;
        if (ask_engine(error) != 0) notices_.push_back(Notice{error + " (the figures shown are of the survey before)", false});
    }
    fresh_ = false;
    out = SurveyResult{};
    for (const Filesystem& fs : filesystems_) {
        if (fs.letter != 0) {
            // Taken over the whole list, not just the letters asked for, so the caller learns how
            // far they go. Those without a letter are counted below even when they are not wanted.
            out.last_letter = std::max(out.last_letter, fs.letter);
            if (fs.letter >= request.first && fs.letter <= request.last) out.filesystems.push_back(fs);
        } else {
            ++out.without_letter;
            if (request.unlettered) out.filesystems.push_back(fs);
        }
    }
}

// Null when the last survey found no points for it. The pointer is into used_ and good until the
// next ask_engine.
const FleetUsed* FleetPlatform::used_of(const HistoryId& id) const {
    const auto i = used_index_.find(key_of(id.host, id.mount, id.device));
    return i == used_index_.end() ? nullptr : &used_[i->second];
}

// Answers in the order of q.filesystems and returns 0 throughout: a question that fails becomes a
// notice, and the fit is then made from the points of the last survey. With no points there
// either, it is the fit of an empty history.
int FleetPlatform::read_history(const HistoryRequest& q, std::vector<FilesystemHistory>& out) {
    out.assign(q.filesystems.size(), FilesystemHistory{});
    for (std::size_t k = 0; k < q.filesystems.size(); ++k) {
        const HistoryId& id = q.filesystems[k];
        MountHistory h = empty_history(q.origin_ms, q.utc_offset_ms);
        const auto take = [&](long long t, double used) {
            // Both ends of the window count. Negative values become 0 first, because converting a
            // negative double to an unsigned integer is undefined.
            if (t >= q.since_ms && t <= q.until_ms) add_sample(h, t, static_cast<std::uint64_t>(std::max(used, 0.0)));
        };
        bool done = false;
        // A negative days_since_ms means that no daily points are wanted, and the server is not
        // asked again.
        if (q.days_since_ms >= 0) {
            // One filesystem's window (F6): the month a point a day, and
            // the forecast over the server's own samples.
            FleetHistory fh;
            std::string error;
            const long long now = unix_time_ms();
            if (fleet_history(settings_, id.host, id.mount, now, kHistoryDays, fh, error) == kFleetOk) {
                for (const FleetSample& s : fh.samples) take(s.time_ms, static_cast<double>(s.used));
                for (const FleetSample& s : fh.days) {
                    // size - used gives back the free space, since fleet_history sets used to size
                    // less free.
                    if (s.time_ms >= q.days_since_ms) out[k].days.push_back(HistorySample{s.time_ms, s.size, s.size - s.used, s.avail});
                }
                done = true;
            } else {
                notices_.push_back(Notice{"the history of " + id.host + ":" + id.mount + ": " + error, false});
            }
        }
        if (!done) {
            // These points carry only the space in use, so out[k].days stays empty on this path.
            if (const FleetUsed* u = used_of(id)) {
                for (const auto& [t, v] : u->points) take(t, v);
            }
        }
        out[k].fit = fit_of(h);
    }
    return 0;
}

int FleetPlatform::history_at(const std::string&, const std::string&, std::vector<HistorySeries>& out) {
    out.clear();
    return ENOTSUP;
}

int FleetPlatform::run_program(const std::string& path, const std::vector<std::string>& args) {
    const Filesystem* fs = lettered(current_ + 1);
    // With no filesystem at the current drive, %h and %m become empty text and the program still
    // runs.
    return LinuxPlatform::run_program(path, expand_companion_arguments(args, fs ? fs->host : "", fs ? fs->mount : ""));
}

int FleetPlatform::append_files(const std::vector<FileAppend>& pieces) {
    // This machine's history is of its own filesystems: a fleet's samples
    // under the same mount points would be taken for them.
    std::vector<FileAppend> kept;
    for (const FileAppend& p : pieces) {
        if (!p.journal) kept.push_back(p);
    }
    // When only journal pieces were given, nothing is written and the caller is told it succeeded.
    return kept.empty() ? 0 : LinuxPlatform::append_files(kept);
}

bool FleetPlatform::take_notice(Notice& out) {
    if (!notices_.empty()) {
        out = std::move(notices_.front());
        notices_.pop_front();
        return true;
    }
    return LinuxPlatform::take_notice(out);
}

} // namespace vm::host
