// The space in use of every filesystem of the fleet over a window, for the
// forecasts of a survey: one range query per source, at a step that keeps
// the answer to a few hundred thousand points however large the fleet.
#include <algorithm>
#include <cmath>

#include "host/fleet/query.h"
#include "host/fleet/settings.h"

namespace vm {

namespace {

using namespace fleet;

constexpr long long kPointBudget = 300000;
constexpr long long kMinStepS = 300; // the forecast needs days, not minutes
constexpr const char* kSources[2] = {"node_filesystem_", "volmeter_filesystem_"};

} // namespace

int fleet_used(const FleetSettings& settings, long long now_ms, int days, std::size_t series,
               std::vector<FleetUsed>& out, long long& step_ms, std::string& error) {
    out.clear();
    step_ms = 0;
    Prepared p;
    if (const int r = prepare(settings, p, error)) return r;
    const auto deadline = Clock::now() + std::chrono::milliseconds(settings.deadline_ms);
    Session session(p.endpoint, deadline);
    const long long window_s = static_cast<long long>(std::clamp(days, 1, 3650)) * 86400;
    const long long n = std::max<long long>(static_cast<long long>(series), 1);
    const long long step_s = std::max(kMinStepS, (window_s * n + kPointBudget - 1) / kPointBudget);
    const std::vector<std::pair<std::string, std::string>> range = {
        {"start", api_time(now_ms - window_s * 1000)}, {"end", api_time(now_ms)}, {"step", std::to_string(step_s)}};
    std::vector<Query> queries;
    for (const char* source : kSources) {
        const std::string s(source);
        queries.push_back({s + "size_bytes - " + s + "free_bytes", true, false, range});
    }
    std::vector<std::vector<Series>> answers;
    if (const int r = ask(session, p.endpoint, queries, answers, error)) return r;
    static const std::string empty;
    const auto label = [](const Series& s, std::string_view name) -> const std::string& {
        const std::string* v = s.label(name);
        return v ? *v : empty;
    };
    for (std::size_t source = 0; source < answers.size(); ++source) {
        for (const Series& s : answers[source]) {
            FleetUsed u;
            u.instance = label(s, "instance");
            u.job = label(s, "job");
            u.mount = label(s, "mountpoint");
            u.device = label(s, "device");
            u.from_volmeter = source == 1;
            if (u.mount.empty() || !mount_chosen(p, u.mount)) continue;
            for (const Point& pt : s.points) {
                if (std::isfinite(pt.value)) u.points.emplace_back(pt.time_ms, std::max(pt.value, 0.0));
            }
            if (!u.points.empty()) out.push_back(std::move(u));
        }
    }
    step_ms = step_s * 1000;
    return kFleetOk;
}

} // namespace vm
