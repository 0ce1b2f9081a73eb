// A filesystem's month in a real Prometheus: thirty days of a sample a
// minute, loaded by promtool, are too many to fetch, so the history comes
// thinned to an even step; the forecast over it agrees with predict_linear
// over the server's own samples. The host is named by node_uname_info, and
// a mount only volmeter's textfile metrics report has its history too.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include "fleet_support.h"
#include "host/fleet/fleet.h"
#include "report/history.h"
#include "support.h"

using namespace vmtest;

namespace {

constexpr long long kMinute = 60000;
// Over the 30 days and one hour written below, free falls by about 45.06e9 to 14.94e9 bytes. That
// leaves 9.94e9 available at the end, so the disk is still filling and has about 6.6 days to go.
constexpr double kSize = 100e9, kFreeAtStart = 60e9, kReserve = 5e9;
constexpr double kGrowthPerDay = 1.5e9; // bytes

double query_value(const std::string& base, const std::string& expr, long long time_ms) {
    const auto j = nlohmann::json::parse(
        api_get(base, "api/v1/query", {{"query", expr}, {"time", std::to_string(time_ms / 1000)}}), nullptr, false);
    // Parsing without exceptions gives a discarded value on bad input, which has to be tested
    // before value() is called on it. NAN compares unequal to everything, so a caller that polls
    // simply tries again.
    if (j.is_discarded() || j.value("status", "") != "success" || j["data"]["result"].size() != 1) return NAN;
    // A sample is a pair of time and value, and the value is a string in the JSON.
    return std::stod(j["data"]["result"][0]["value"][1].get<std::string>());
}

TEST(FleetHistory, AMonthComesThinnedAndForecastsAsPredictLinear) {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(v);
    for (const char* p : {"/usr/bin/prometheus", "/usr/bin/promtool"}) {
        if (!exists(p)) GTEST_SKIP() << "no " << p;
    }
    TempDir dir;
    // The last whole minute, so that the samples fall on the queries' times.
    const long long now = now_ms() / kMinute * kMinute;
    // One hour more than the month, so that the oldest day point, at exactly now minus 30 days,
    // has samples before it. Each series gets 43,261 samples, both ends included.
    const long long start = now - 30 * vm::kDayMs - 60 * kMinute;
    {
        std::ofstream om(dir.path + "/month.om");
        const std::string node = "{device=\"/dev/sdb1\",fstype=\"xfs\",instance=\"10.0.0.5:9100\",job=\"node\",mountpoint=\"/srv\"}";
        const std::string own = "{device=\"/dev/sdc1\",fstype=\"ext4\",instance=\"10.0.0.5:9100\",job=\"node\",letter=\"D\",mountpoint=\"/media/usb\"}";
        // OpenMetrics wants a family's samples together under its TYPE line, so the loop over time
        // is the innermost one.
        for (const char* prefix : {"node_filesystem_", "volmeter_filesystem_"}) {
            const std::string& labels = std::string(prefix) == "node_filesystem_" ? node : own;
            for (const char* field : {"size_bytes", "free_bytes", "avail_bytes"}) {
                om << "# TYPE " << prefix << field << " gauge\n";
                for (long long t = start; t <= now; t += kMinute) {
                    const double days = static_cast<double>(t - start) / vm::kDayMs;
                    const double free = kFreeAtStart - kGrowthPerDay * days;
                    // The field's first letter chooses the value: s for size, f for free, a for
                    // avail, which is free less the reserve.
                    const double v = field[0] == 's' ? kSize : field[0] == 'f' ? free : free - kReserve;
                    om << prefix << field << labels << " " << std::llround(v) << " " << t / 1000 << "\n";
                }
            }
        }
        om << "# TYPE node_uname_info gauge\n";
        // The span is a whole number of quarter hours (2,884), so the last sample falls exactly on
        // now and an instant query at that time finds the host's name.
        for (long long t = start; t <= now; t += 15 * kMinute) {
            om << "node_uname_info{instance=\"10.0.0.5:9100\",job=\"node\",nodename=\"db1\"} 1 " << t / 1000 << "\n";
        }
        // The OpenMetrics parser requires this end marker. The stream closes with the block, so
        // the file is complete when promtool opens it.
        om << "# EOF\n";
    }
    // In a few blocks: the default of one per two hours makes 361, which the
    // server takes half a minute to open.
    ASSERT_TRUE(sh("promtool tsdb create-blocks-from openmetrics -q --max-block-duration=744h " + dir.path + "/month.om " +
                   dir.path + "/data >/dev/null 2>&1"));
    // No scrape_configs: the server has only the loaded blocks to serve. The retention of 90d
    // below is needed because the default of 15 days would drop the older half of the month.
    write_text(dir.path + "/prometheus.yml", "global:\n  scrape_interval: 1m\n");
    const int port = free_port();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    Process prometheus({"/usr/bin/prometheus", "--config.file=" + dir.path + "/prometheus.yml",
                        "--storage.tsdb.path=" + dir.path + "/data", "--storage.tsdb.retention.time=90d",
                        "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"},
                       dir.path + "/prometheus.log");
    bool served = false;
    for (int i = 0; i < 300 && !served; ++i) {
        // Before the server answers, query_value gives NAN and the loop goes on, for 300 rounds of
        // 100 ms.
        served = query_value(url, "count(node_filesystem_size_bytes)", now) == 1;
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(served) << read_text(dir.path + "/prometheus.log");

    vm::FleetSettings s;
    s.url = url;
    vm::FleetHistory h;
    std::string error;
    const auto t0 = Clock::now();
    ASSERT_EQ(vm::fleet_history(s, "db1", "/srv", now, 30, h, error), vm::kFleetOk) << error;
    std::printf("[ history  ] 30 days of a sample a minute: %zu samples at %lld s, %zu day points, in %.1f ms\n",
                h.samples.size(), h.step_ms / 1000, h.days.size(), since(t0) * 1000);
    EXPECT_EQ(h.instance, "10.0.0.5:9100");
    EXPECT_EQ(h.step_ms, 648000); // 30 days in 4,000 steps
    // 4,000 steps have 4,001 points with both ends; the bounds leave room for one or two missing
    // at the edges.
    EXPECT_LE(h.samples.size(), 4001u);
    EXPECT_GE(h.samples.size(), 3999u);
    ASSERT_EQ(h.days.size(), 31u); // a point a day, today's the last
    for (std::size_t i = 0; i < h.days.size(); ++i) {
        EXPECT_EQ(h.days[i].time_ms, now - static_cast<long long>(30 - i) * vm::kDayMs);
        const double free = kFreeAtStart - kGrowthPerDay * static_cast<double>(h.days[i].time_ms - start) / vm::kDayMs;
        // The file holds whole bytes from llround, hence the tolerance of one byte.
        EXPECT_NEAR(static_cast<double>(h.days[i].used), kSize - free, 1.0);
        EXPECT_NEAR(static_cast<double>(h.days[i].avail), free - kReserve, 1.0);
    }

    vm::MountHistory mh = vm::empty_history(now, 0);
    for (const vm::FleetSample& x : h.samples) vm::add_sample(mh, x.time_ms, x.in_use());
    const vm::Forecast f = vm::forecast(mh, now, h.samples.back().in_use(), h.samples.back().avail);
    ASSERT_EQ(f.kind, vm::Forecast::Kind::filling);
    const std::string avail = "node_filesystem_avail_bytes{instance=\"10.0.0.5:9100\",mountpoint=\"/srv\"}[30d]";
    // The line's value now less its value in 86,400 s is the fall of avail in a day. With a
    // constant size that is the growth, as a positive number.
    const double per_day = query_value(url, "predict_linear(" + avail + ", 0)", now) -
                           query_value(url, "predict_linear(" + avail + ", 86400)", now);
    std::printf("[ forecast ] growth %.6g bytes/day (history.h), %.6g (predict_linear), %.6g (made)\n", f.growth_per_day,
                per_day, kGrowthPerDay);
    // The samples lie on a straight line, so the thinned ones must give the same slope as the full
    // set on the server.
    EXPECT_NEAR(f.growth_per_day, per_day, per_day * 1e-6);
    EXPECT_NEAR(f.full_in_days, (static_cast<double>(h.samples.back().avail)) / kGrowthPerDay, 0.01);

    // A mount the exporter does not report: volmeter's own series.
    ASSERT_EQ(vm::fleet_history(s, "10.0.0.5:9100", "/media/usb", now, 7, h, error), vm::kFleetOk) << error;
    // The same h is passed again: 8 points, a week with both ends, also shows that the earlier 31
    // were replaced and not added to.
    EXPECT_EQ(h.days.size(), 8u);
    // The step is rounded up to whole seconds: 604,800 s in 4,000 steps is 151.2, so 152 s.
    EXPECT_EQ(h.step_ms, 1000 * ((7 * 86400 + 3999) / 4000));
    EXPECT_FALSE(h.samples.empty());
}

} // namespace
