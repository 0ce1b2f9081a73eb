// The space in use of every filesystem of the fleet over a window, a point
// a day, for the forecasts of a survey: size and free space asked apart
// (the server works out each in about half the time of their difference)
// and joined here on their labels and times.
#include <algorithm>
#include <cmath>
#include <map>

#include "host/fleet/query.h"
#include "host/fleet/settings.h"

namespace vm {

namespace {

using namespace fleet;

constexpr long long kStepS = 86400;
constexpr long long kPieces = 3;
constexpr const char* kSources[2] = {"node_filesystem_", "volmeter_filesystem_"};

const std::string& label(const Series& s, std::string_view name) {
    static const std::string empty;
    const std::string* v = s.label(name);
    return v ? *v : empty;
}

} // namespace

int fleet_used(const FleetSettings& settings, long long now_ms, int days, std::vector<FleetUsed>& out, std::string& error) {
    out.clear();
    Prepared p;
    if (const int r = prepare(settings, p, error)) return r;
    const auto deadline = Clock::now() + std::chrono::milliseconds(settings.deadline_ms);
    Session session(p.endpoint, deadline);
    const long long window_s = static_cast<long long>(std::clamp(days, 1, 3650)) * 86400;
    // On a grid of whole days since 1970: the same points from one run to
    // the next, and none between the samples of a server that keeps few.
    const long long end_s = now_ms / 1000 / kStepS * kStepS;
    const long long start_s = end_s - window_s;
    // Each metric's window in a few pieces asked at once: the server reads
    // a piece's blocks in a query of its own, on a processor of its own.
    const long long days_n = window_s / kStepS + 1; // points from start to end
    const long long pieces = std::min<long long>(kPieces, days_n);
    std::vector<Query> queries;
    for (const char* source : kSources) {
        for (const char* field : {"size_bytes", "free_bytes"}) {
            for (long long k = 0; k < pieces; ++k) {
                const long long first = start_s + days_n * k / pieces * kStepS;
                const long long last = start_s + (days_n * (k + 1) / pieces - 1) * kStepS;
                queries.push_back({std::string(source) + field, true, false,
                                   {{"start", api_time(first * 1000)}, {"end", api_time(last * 1000)}, {"step", std::to_string(kStepS)}}});
            }
        }
    }
    std::vector<std::vector<Series>> pieced;
    if (const int r = ask(session, p.endpoint, queries, pieced, error)) return r;
    // One answer per source and metric, its series' points in time order.
    std::vector<std::vector<Series>> answers(4);
    for (std::size_t a = 0; a < 4; ++a) {
        std::map<std::vector<std::pair<std::string, std::string>>, std::size_t> at;
        for (long long k = 0; k < pieces; ++k) {
            for (Series& s : pieced[a * static_cast<std::size_t>(pieces) + static_cast<std::size_t>(k)]) {
                const auto [it, fresh] = at.emplace(s.labels, answers[a].size());
                if (fresh) {
                    answers[a].push_back(std::move(s));
                } else {
                    auto& points = answers[a][it->second].points;
                    points.insert(points.end(), s.points.begin(), s.points.end());
                }
            }
        }
    }
    for (std::size_t source = 0; source < 2; ++source) {
        const std::vector<Series>& sizes = answers[source * 2];
        std::map<std::string, const Series*> frees;
        const auto key = [](const Series& s) {
            std::string k;
            for (const char* n : {"instance", "job", "mountpoint", "device", "fstype"}) k += label(s, n) + '\0';
            return k;
        };
        for (const Series& s : answers[source * 2 + 1]) frees.emplace(key(s), &s);
        for (const Series& s : sizes) {
            const auto f = frees.find(key(s));
            if (f == frees.end()) continue;
            FleetUsed u;
            u.instance = label(s, "instance");
            u.job = label(s, "job");
            u.mount = label(s, "mountpoint");
            u.device = label(s, "device");
            u.from_volmeter = source == 1;
            if (u.mount.empty() || !mount_chosen(p, u.mount)) continue;
            // Both series on the same grid: a point where both have one.
            std::map<long long, double> free_at;
            for (const Point& pt : f->second->points) free_at.emplace(pt.time_ms, pt.value);
            for (const Point& pt : s.points) {
                const auto fr = free_at.find(pt.time_ms);
                if (fr == free_at.end() || !std::isfinite(pt.value) || !std::isfinite(fr->second)) continue;
                u.points.emplace_back(pt.time_ms, std::max(pt.value - std::min(fr->second, pt.value), 0.0));
            }
            if (!u.points.empty()) out.push_back(std::move(u));
        }
    }
    return kFleetOk;
}

} // namespace vm
