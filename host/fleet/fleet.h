// The filesystems of a fleet read back from a Prometheus server: what its
// node_exporters (and volmeter's own textfile metrics) say about every
// filesystem of every target, and the history of one of them. Plain
// records and free functions; every call keeps to one deadline and gives
// one line of text when it fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/platform.h"

namespace vm {

inline constexpr int kFleetDefaultDeadlineMs = 2000;
// A down target's filesystems and the time it was last seen are looked for
// this far back.
inline constexpr int kFleetDownLookbackDays = 7;

struct FleetSettings {
    std::string url;        // base URL of the server, http or https, e.g. "http://prom:9090/"
    std::string token_file; // bearer token; empty for none (then ~/.netrc, where it names the host)
    int deadline_ms = kFleetDefaultDeadlineMs; // for a whole call: connecting, asking, reading
    std::string host_regex;  // ECMAScript, found anywhere in the host or the instance; empty for all
    std::string mount_regex; // the same for the mount point
};

// What the calls give back: 0, or why they failed (with the text in error).
inline constexpr int kFleetOk = 0;
inline constexpr int kFleetBadSettings = 1; // refused before asking: the URL, the token file, a filter
inline constexpr int kFleetUnreachable = 2; // no connection, or no answer within the deadline
inline constexpr int kFleetBadAnswer = 3;   // an error status of the API, or an answer it does not document

// The URL, the token file and the filters, without asking the server. A
// URL with a user or a password in it is refused (credentials never go on
// the command line); so is a token file that is not a regular file of the
// user's own, or that group or others may read or write.
int check_settings(const FleetSettings& settings, std::string& error);

struct FleetFilesystem {
    std::string host; // node_uname_info's nodename where the target has it, else its instance
    std::string instance, job;
    // Mount point, device, fstype, readonly and the figures. Status ok with
    // figures; not_ready, with the reason in fs.error, for a filesystem
    // whose device failed or whose target is down (the figures then are the
    // last ones seen, where there were any).
    Filesystem fs;
    bool up = true;             // the target answered its last scrape
    bool device_error = false;  // the exporter could not read the filesystem
    long long last_seen_ms = 0; // for a target that is down: when it last answered (to the minute), 0 unknown
    long long time_ms = 0;      // when the figures were taken (the server's time), 0 for none
    bool from_volmeter = false; // from volmeter_filesystem_*: the exporter reports no such mount
};

// Every target the server scrapes (node_exporters and others), as `up` has it.
struct FleetTarget {
    std::string host, instance, job;
    bool up = true;
    long long last_seen_ms = 0; // when down: as for FleetFilesystem
    int filesystems = 0;        // of them in the survey
};

struct FleetSurvey {
    long long time_ms = 0; // the server's time of the answers
    // In the order of host, instance, job and mount point.
    std::vector<FleetFilesystem> filesystems;
    std::vector<FleetTarget> targets;
};

// Every filesystem of every target that counts and that the filters choose:
// one instant query per metric, all at once, under settings.deadline_ms;
// then, only where targets are down, one more round for their last figures.
int survey_fleet(const FleetSettings& settings, FleetSurvey& out, std::string& error);

struct FleetSample {
    long long time_ms = 0;
    std::uint64_t size = 0;
    std::uint64_t used = 0;  // size - free, as df's Used
    std::uint64_t avail = 0; // for ordinary users
    std::uint64_t in_use() const { return size - avail; } // the screen's and the local history's figure
};

struct FleetHistory {
    std::string instance, job; // the target the host named
    std::vector<FleetSample> days;    // one a day, the last of each day, oldest first, now last
    std::vector<FleetSample> samples; // for the forecast, oldest first
    long long step_ms = 0;            // between samples: 0 where they are the server's own
};

// The last `days` days up to now_ms of one filesystem of one target, named
// by host (nodename) or instance: a point a day for the screen, and samples
// for the forecast: the server's own where they are a few thousand at most,
// else evenly spaced to keep to that. Under settings.deadline_ms.
int fleet_history(const FleetSettings& settings, const std::string& host_or_instance, const std::string& mount,
                  long long now_ms, int days, FleetHistory& out, std::string& error);

// The space in use (size - free, df's Used) of every filesystem of every
// target over the last `days` days up to now_ms, a point a day, for the
// forecasts of a whole survey: size and free asked apart, each month in a
// few pieces asked at once, under settings.deadline_ms (one filesystem's
// own samples: fleet_history).
struct FleetUsed {
    std::string instance, job, mount, device;
    bool from_volmeter = false;
    std::vector<std::pair<long long, double>> points; // time_ms, bytes; oldest first
};
int fleet_used(const FleetSettings& settings, long long now_ms, int days, std::vector<FleetUsed>& out, std::string& error);

} // namespace vm
