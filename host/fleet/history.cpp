// One filesystem's history from the server, in three rounds: which target
// the name means, how many samples it has in the window, then a point a
// day and the samples for the forecast, each as size, free and available
// space joined on their times.
#include <algorithm>
#include <cmath>
#include <map>

#include "host/fleet/query.h"
#include "host/fleet/settings.h"

namespace vm {

namespace {

using namespace fleet;

// More samples than this are thinned to an even step: the fit does not
// need them, and the answer stays small.
constexpr long long kMaxSamples = 4000;
constexpr int kMaxDays = 3650;
constexpr const char* kSources[2] = {"node_filesystem_", "volmeter_filesystem_"};

struct Figures {
    double size = NAN, free = NAN, avail = NAN;
};

// Size, free and available answers joined on their times.
std::vector<FleetSample> join(const std::vector<Series>& sizes, const std::vector<Series>& frees,
                              const std::vector<Series>& avails) {
    std::map<long long, Figures> at;
    for (const Series& s : sizes) {
        for (const Point& p : s.points) at[p.time_ms].size = p.value;
    }
    for (const Series& s : frees) {
        for (const Point& p : s.points) at[p.time_ms].free = p.value;
    }
    for (const Series& s : avails) {
        for (const Point& p : s.points) at[p.time_ms].avail = p.value;
    }
    std::vector<FleetSample> out;
    out.reserve(at.size());
    for (const auto& [t, f] : at) {
        if (std::isnan(f.size) || std::isnan(f.free) || std::isnan(f.avail)) continue;
        const std::uint64_t size = count_of(f.size), free = std::min(count_of(f.free), size);
        out.push_back({t, size, size - free, std::min(count_of(f.avail), free)});
    }
    return out;
}

} // namespace

int fleet_history(const FleetSettings& settings, const std::string& host_or_instance, const std::string& mount,
                  long long now_ms, int days, FleetHistory& out, std::string& error) {
    out = FleetHistory{};
    Prepared p;
    if (const int r = prepare(settings, p, error)) return r;
    if (days < 1 || days > kMaxDays) {
        error = "a history of 1 to " + std::to_string(kMaxDays) + " days";
        return kFleetBadSettings;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(settings.deadline_ms);
    Session session(p.endpoint, deadline);
    const long long window_s = static_cast<long long>(days) * 86400;
    const std::string window = "[" + std::to_string(window_s) + "s]";
    const std::vector<std::pair<std::string, std::string>> at_now = {{"time", api_time(now_ms)}};
    std::vector<std::vector<Series>> answers;

    // The targets of that host name, and the name as an instance itself.
    std::vector<Query> resolve = {{"count by (instance, job) (last_over_time(node_uname_info{nodename=" +
                                       promql_string(host_or_instance) + "}" + window + "))",
                                   false, false, at_now}};
    if (const int r = ask(session, p.endpoint, resolve, answers, error)) return r;
    std::vector<std::string> instances = {host_or_instance};
    for (const Series& s : answers[0]) {
        if (const std::string* i = s.label("instance")) instances.push_back(*i);
    }
    const std::string wide = "{instance=~" + promql_string(regex_of(instances)) + ",mountpoint=" + promql_string(mount) + "}";

    // The exporter's series where it has any, else volmeter's; the target
    // with the most samples where the name means more than one.
    std::vector<Query> counts;
    for (const char* source : kSources) {
        counts.push_back({"count_over_time(" + std::string(source) + "size_bytes" + wide + window + ")", false, false, at_now});
    }
    if (const int r = ask(session, p.endpoint, counts, answers, error)) return r;
    std::size_t source = 0;
    long long samples = 0;
    for (std::size_t s = 0; s < 2 && out.instance.empty() && samples == 0; ++s) {
        std::map<std::pair<std::string, std::string>, long long> per_target;
        for (const Series& series : answers[s]) {
            const std::string* i = series.label("instance");
            const std::string* j = series.label("job");
            if (i && !series.points.empty()) per_target[{*i, j ? *j : ""}] += std::llround(series.points.back().value);
        }
        for (const auto& [target, n] : per_target) {
            if (n > samples) {
                samples = n;
                source = s;
                out.instance = target.first;
                out.job = target.second;
            }
        }
    }
    if (samples == 0) return kFleetOk; // the server has no history of it

    const std::string sel = "{instance=" + promql_string(out.instance) + ",job=" + promql_string(out.job) +
                            ",mountpoint=" + promql_string(mount) + "}";
    const char* fields[3] = {"size_bytes", "free_bytes", "avail_bytes"};
    const std::vector<std::pair<std::string, std::string>> daily = {
        {"start", api_time(now_ms - window_s * 1000)}, {"end", api_time(now_ms)}, {"step", "86400"}};
    std::vector<Query> last;
    for (const char* f : fields) {
        last.push_back({"last_over_time(" + std::string(kSources[source]) + f + sel + "[1d])", true, false, daily});
    }
    const long long step_s = samples <= kMaxSamples ? 0 : (window_s + kMaxSamples - 1) / kMaxSamples;
    for (const char* f : fields) {
        const std::string name = std::string(kSources[source]) + f + sel;
        if (step_s == 0) {
            last.push_back({name + window, false, true, at_now});
        } else {
            const std::string step = std::to_string(step_s);
            last.push_back({"last_over_time(" + name + "[" + step + "s])", true, false,
                            {{"start", api_time(now_ms - window_s * 1000)}, {"end", api_time(now_ms)}, {"step", step}}});
        }
    }
    if (const int r = ask(session, p.endpoint, last, answers, error)) return r;
    out.days = join(answers[0], answers[1], answers[2]);
    out.samples = join(answers[3], answers[4], answers[5]);
    out.step_ms = step_s * 1000;
    return kFleetOk;
}

} // namespace vm
