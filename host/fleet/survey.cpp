// The fleet's survey: one instant query per metric for every target at
// once, node_exporter's filesystem metrics first and volmeter's own where
// the exporter has no such mount; the targets that are down asked once
// more, all together, for the last they said.
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "host/fleet/query.h"
#include "host/linux/drives/mounts.h"
#include "host/fleet/settings.h"

namespace vm {

namespace {

using namespace fleet;

// Answers are turned into records through two maps: targets by instance and job, and raw
// filesystems by their five labels, one map per source. A first round asks for current values and
// shows which targets are down; if there are some, a second round fills the same maps with their
// last known values. Only then are the sources merged, the records made and filtered, and the
// lists sorted. Both rounds share one layout of queries, so an answer is found by its index:
// source * f_count + field, then kUp and kUname.
enum Field { f_size, f_free, f_avail, f_files, f_files_free, f_readonly, f_device_error, f_count };
// Indexed by Field, so both lists must keep the same order. The index of volmeter's files_free,
// for example, is 1 * 7 + 4 = 11, and kUp follows the two blocks at 14.
constexpr const char* kFieldNames[f_count] = {"size_bytes", "free_bytes", "avail_bytes", "files",
                                              "files_free", "readonly",   "device_error"};
constexpr const char* kSources[2] = {"node_filesystem_", "volmeter_filesystem_"};
// The order of the queries of a round: the fields of both sources, then these.
constexpr std::size_t kUp = 2 * f_count, kUname = kUp + 1, kQueries = kUname + 1;
constexpr std::size_t kRecentUp = kQueries; // in the round for targets that are down

// One filesystem gathered from up to seven series. A value counts only where has is set, which
// tells a missing figure from a true zero.
struct Raw {
    std::string instance, job, mount, device, fstype;
    double value[f_count] = {};
    bool has[f_count] = {};
    long long time_ms = 0;
};

// The defaults describe a target without an up series: has_up is false and it counts as up.
// last_seen_ms stays 0 until the second round finds a successful scrape.
struct Target {
    bool has_up = false, up = true;
    std::string nodename;
    long long last_seen_ms = 0;
};

// The NUL after each part keeps ("a", "bc") apart from ("ab", "c"). survey_fleet cuts keys apart
// again, so it depends on this layout, the last NUL included.
std::string key_of(std::initializer_list<const std::string*> parts) {
    std::string k;
    for (const std::string* p : parts) {
        k += *p;
        k += '\0';
    }
    return k;
}

const std::string kEmpty;
const std::string& label(const Series& s, std::string_view name) {
    const std::string* v = s.label(name);
    return v ? *v : kEmpty;
}

// The filesystems of one source in one round's answers, by their labels.
void collect(const std::vector<std::vector<Series>>& answers, std::size_t source, bool down_round,
             const std::map<std::string, Target>& targets, std::map<std::string, Raw>& out) {
    for (int f = 0; f < f_count; ++f) {
        for (const Series& s : answers[source * f_count + static_cast<std::size_t>(f)]) {
            const std::string& mount = label(s, "mountpoint");
            if (mount.empty() || s.points.empty()) continue;
            const std::string& instance = label(s, "instance");
            const std::string& job = label(s, "job");
            if (down_round) {
                // The regex of the round may name an instance of another job that is up.
                const auto t = targets.find(key_of({&instance, &job}));
                if (t == targets.end() || t->second.up) continue;
            }
            const std::string& device = label(s, "device");
            const std::string& fstype = label(s, "fstype");
            Raw& r = out[key_of({&instance, &job, &mount, &device, &fstype})];
            if (r.instance.empty() && r.mount.empty()) {
                r.instance = instance;
                r.job = job;
                r.mount = mount;
                r.device = device;
                r.fstype = fstype;
            }
            const Point& p = s.points.back();
            // The entry exists by now, so a filesystem with nothing but NaN is still listed,
            // without figures. In the second round a NaN leaves the first round's value in place.
            if (std::isnan(p.value)) continue;
            r.value[f] = p.value;
            r.has[f] = true;
            r.time_ms = std::max(r.time_ms, p.time_ms);
        }
    }
}

void read_targets(const std::vector<std::vector<Series>>& answers, std::map<std::string, Target>& targets) {
    for (const Series& s : answers[kUp]) {
        Target& t = targets[key_of({&label(s, "instance"), &label(s, "job")})];
        t.has_up = true;
        t.up = !s.points.empty() && s.points.back().value == 1;
    }
    for (const Series& s : answers[kUname]) {
        const std::string& name = label(s, "nodename");
        // This may create a target that has no up series; has_up then stays false.
        if (!name.empty()) targets[key_of({&label(s, "instance"), &label(s, "job")})].nodename = name;
    }
}

// An empty regex gives the first round with bare metric names. Otherwise each name becomes
// last_over_time(name{instance=~"..."}[Nd]), N being the lookback in days, because a down target
// has no current samples to return.
std::vector<Query> round_queries(const std::string& down_regex) {
    std::vector<Query> q(kQueries);
    const std::string sel = down_regex.empty() ? "" : "{instance=~" + promql_string(down_regex) + "}";
    const std::string back = "[" + std::to_string(kFleetDownLookbackDays) + "d]";
    auto name_expr = [&](const std::string& name) {
        return down_regex.empty() ? name : "last_over_time(" + name + sel + back + ")";
    };
    for (std::size_t s = 0; s < 2; ++s) {
        for (int f = 0; f < f_count; ++f) q[s * f_count + static_cast<std::size_t>(f)].expr = name_expr(std::string(kSources[s]) + kFieldNames[f]);
    }
    q[kUname].expr = name_expr("node_uname_info");
    if (down_regex.empty()) {
        q[kUp].expr = "up";
        return q;
    }
    // The last successful scrape: exact from the raw samples of the last
    // minutes, else to the minute from a subquery over the whole lookback.
    q[kUp].expr = "last_over_time((timestamp(up" + sel + ") and up" + sel + " == 1)[" +
                  std::to_string(kFleetDownLookbackDays) + "d:1m])";
    // Appended after the kQueries fixed entries, which is what makes its index kRecentUp; the
    // first round has no such answer.
    q.push_back({"up" + sel + "[10m]", false, true, {}});
    return q;
}

FleetFilesystem make_record(const Raw& r, const Target* t) {
    FleetFilesystem out;
    out.instance = r.instance;
    out.job = r.job;
    out.host = t && !t->nodename.empty() ? t->nodename : r.instance;
    out.up = !(t && t->has_up && !t->up);
    // out.up is false only when t is set, so t is not null where it is read here.
    out.last_seen_ms = out.up ? 0 : t->last_seen_ms;
    // A down target's figures come from last_over_time, timed at the query.
    out.time_ms = out.up ? r.time_ms : out.last_seen_ms;
    Filesystem& fs = out.fs;
    fs.mount = r.mount;
    fs.device = r.device;
    fs.fstype = r.fstype;
    fs.readonly = r.has[f_readonly] && r.value[f_readonly] != 0;
    out.device_error = r.has[f_device_error] && r.value[f_device_error] != 0;
    const bool figures = r.has[f_size] && r.has[f_free] && r.has[f_avail];
    if (figures) {
        fs.size = count_of(r.value[f_size]);
        // The figures come from separate queries and need not agree, so each is capped by the one
        // before: size 100, free 120 and avail 110 become 100, 100 and 100.
        fs.free = std::min(count_of(r.value[f_free]), fs.size);
        fs.avail = std::min(count_of(r.value[f_avail]), fs.free);
        fs.files = r.has[f_files] ? count_of(r.value[f_files]) : 0;
        fs.files_free = r.has[f_files_free] ? std::min(count_of(r.value[f_files_free]), fs.files) : 0;
    }
    // The order decides which reason is shown: a down target comes before a device error, and that
    // before missing figures. Figures already filled in stay in the record.
    if (!out.up) {
        fs.status = Filesystem::Status::not_ready;
        fs.error = "target down";
    } else if (out.device_error) {
        fs.status = Filesystem::Status::not_ready;
        fs.error = "device error";
    } else if (!figures) {
        fs.status = Filesystem::Status::not_ready;
        fs.error = "no figures";
    } else {
        fs.status = Filesystem::Status::ok;
    }
    return out;
}

} // namespace

int survey_fleet(const FleetSettings& settings, FleetSurvey& out, std::string& error) {
    out = FleetSurvey{};
    Prepared p;
    if (const int r = prepare(settings, p, error)) return r;
    const auto deadline = Clock::now() + std::chrono::milliseconds(settings.deadline_ms);
    Session session(p.endpoint, deadline);

    std::vector<std::vector<Series>> answers;
    if (const int r = ask(session, p.endpoint, round_queries(""), answers, error)) return r;
    std::map<std::string, Target> targets;
    read_targets(answers, targets);
    // Must come before the second round, which reuses answers: the survey's time is the latest
    // sample time of the first.
    for (const auto& list : answers) {
        for (const Series& s : list) {
            if (!s.points.empty()) out.time_ms = std::max(out.time_ms, s.points.back().time_ms);
        }
    }
    std::map<std::string, Raw> node, own;
    collect(answers, 0, false, targets, node);
    collect(answers, 1, false, targets, own);

    std::vector<std::string> down;
    for (const auto& [key, t] : targets) {
        // Only the instance goes into the regex, not the job. Two jobs down on one instance give
        // the same name twice, hence the removal of duplicates below.
        if (t.has_up && !t.up) down.push_back(key.substr(0, key.find('\0')));
    }
    if (!down.empty()) {
        std::sort(down.begin(), down.end());
        down.erase(std::unique(down.begin(), down.end()), down.end());
        if (const int r = ask(session, p.endpoint, round_queries(regex_of(down)), answers, error)) return r;
        for (const Series& s : answers[kUp]) {
            const auto t = targets.find(key_of({&label(s, "instance"), &label(s, "job")}));
            // An instance can be down for one job and up for another, so up is checked again. The
            // value is in seconds: 1700000000.5 becomes 1700000000500 ms.
            if (t != targets.end() && !t->second.up && !s.points.empty() && std::isfinite(s.points.back().value)) {
                t->second.last_seen_ms = std::llround(s.points.back().value * 1000.0);
            }
        }
        for (const Series& s : answers[kRecentUp]) {
            const auto t = targets.find(key_of({&label(s, "instance"), &label(s, "job")}));
            if (t == targets.end() || t->second.up) continue;
            for (const Point& pt : s.points) {
                // The maximum lets a raw sample move the time forward from the subquery's minute
                // steps, never back.
                if (pt.value == 1) t->second.last_seen_ms = std::max(t->second.last_seen_ms, pt.time_ms);
            }
        }
        for (const Series& s : answers[kUname]) {
            const auto t = targets.find(key_of({&label(s, "instance"), &label(s, "job")}));
            const std::string& name = label(s, "nodename");
            if (t != targets.end() && !t->second.up && !name.empty()) t->second.nodename = name;
        }
        collect(answers, 0, true, targets, node);
        collect(answers, 1, true, targets, own);
    }

    // volmeter's own series only for mounts the exporter does not report.
    std::unordered_map<std::string, bool> node_mounts;
    // Device and filesystem type are left out of this key, so volmeter's series gives way even if
    // it labels the same mount differently. Built after both rounds, it covers down targets too.
    for (const auto& [key, r] : node) node_mounts[key_of({&r.instance, &r.job, &r.mount})] = true;
    // Points into node and own, so neither map may lose entries while raws is in use.
    std::vector<std::pair<const Raw*, bool>> raws;
    for (const auto& [key, r] : node) raws.emplace_back(&r, false);
    for (const auto& [key, r] : own) {
        if (!node_mounts.count(key_of({&r.instance, &r.job, &r.mount}))) raws.emplace_back(&r, true);
    }

    std::map<std::string, int> per_target;
    for (const auto& [raw, from_volmeter] : raws) {
        if (!host::is_real_filesystem(raw->fstype, raw->mount)) continue;
        const std::string tkey = key_of({&raw->instance, &raw->job});
        const auto t = targets.find(tkey);
        FleetFilesystem f = make_record(*raw, t == targets.end() ? nullptr : &t->second);
        f.from_volmeter = from_volmeter;
        // Filtered only now because the host name is settled in make_record. The count below thus
        // covers chosen filesystems alone.
        if (!host_chosen(p, f.host, f.instance) || !mount_chosen(p, f.fs.mount)) continue;
        ++per_target[tkey];
        out.filesystems.push_back(std::move(f));
    }
    std::sort(out.filesystems.begin(), out.filesystems.end(), [](const FleetFilesystem& a, const FleetFilesystem& b) {
        return std::tie(a.host, a.instance, a.job, a.fs.mount, a.fs.device) <
               std::tie(b.host, b.instance, b.job, b.fs.mount, b.fs.device);
    });

    // Targets without up (data that reached the server otherwise) are up.
    for (const auto& [raw, from_volmeter] : raws) targets.try_emplace(key_of({&raw->instance, &raw->job}));
    for (const auto& [key, t] : targets) {
        FleetTarget ft;
        const std::size_t cut = key.find('\0');
        ft.instance = key.substr(0, cut);
        // Leaves out the NUL that ends the key: "h\0job\0" has size 6 and cut 1, so 3 characters
        // are taken from position 2.
        ft.job = key.substr(cut + 1, key.size() - cut - 2);
        ft.host = t.nodename.empty() ? ft.instance : t.nodename;
        ft.up = !t.has_up || t.up;
        ft.last_seen_ms = ft.up ? 0 : t.last_seen_ms;
        const auto n = per_target.find(key);
        ft.filesystems = n == per_target.end() ? 0 : n->second;
        // The mount filter plays no part here: a target whose mounts were all filtered out is
        // still listed, with 0 filesystems.
        if (!host_chosen(p, ft.host, ft.instance)) continue;
        out.targets.push_back(std::move(ft));
    }
    std::sort(out.targets.begin(), out.targets.end(), [](const FleetTarget& a, const FleetTarget& b) {
        return std::tie(a.host, a.instance, a.job) < std::tie(b.host, b.instance, b.job);
    });
    return kFleetOk;
}

} // namespace vm
