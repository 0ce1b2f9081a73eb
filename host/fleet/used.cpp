// The space in use of every filesystem of the fleet over a window, a point
// a day, for the forecasts of a survey: size and free space asked apart
// (the server works out each in about half the time of their difference)
// and joined here on their labels and times.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "host/fleet/query.h"
#include "host/fleet/settings.h"

namespace vm {

namespace {

using namespace fleet;

constexpr long long kStepS = 86400;
constexpr long long kPieces = 6;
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
    const auto key_of = [](const Series& s) {
        std::string k;
        for (const char* n : {"instance", "job", "mountpoint", "device", "fstype"}) {
            k += label(s, n);
            k += '\0';
        }
        return k;
    };
    for (std::size_t source = 0; source < 2; ++source) {
        // Each filesystem's size and free points, the pieces in time order.
        struct Pair {
            const Series* first = nullptr;
            std::vector<Point> size, free;
        };
        std::unordered_map<std::string, Pair> fs;
        for (std::size_t metric = 0; metric < 2; ++metric) {
            for (long long k = 0; k < pieces; ++k) {
                for (const Series& s : pieced[(source * 2 + metric) * static_cast<std::size_t>(pieces) + static_cast<std::size_t>(k)]) {
                    Pair& pr = fs[key_of(s)];
                    if (!pr.first) pr.first = &s;
                    std::vector<Point>& to = metric == 0 ? pr.size : pr.free;
                    to.insert(to.end(), s.points.begin(), s.points.end());
                }
            }
        }
        for (auto& [key, pr] : fs) {
            FleetUsed u;
            u.instance = label(*pr.first, "instance");
            u.job = label(*pr.first, "job");
            u.mount = label(*pr.first, "mountpoint");
            u.device = label(*pr.first, "device");
            u.from_volmeter = source == 1;
            if (u.mount.empty() || !mount_chosen(p, u.mount)) continue;
            // Both on the same grid: a point where both have one.
            std::size_t j = 0;
            for (const Point& sz : pr.size) {
                while (j < pr.free.size() && pr.free[j].time_ms < sz.time_ms) ++j;
                if (j == pr.free.size()) break;
                const Point& fr = pr.free[j];
                if (fr.time_ms != sz.time_ms || !std::isfinite(sz.value) || !std::isfinite(fr.value)) continue;
                u.points.emplace_back(sz.time_ms, std::max(sz.value - std::min(fr.value, sz.value), 0.0));
            }
            if (!u.points.empty()) out.push_back(std::move(u));
        }
    }
    return kFleetOk;
}

} // namespace vm
