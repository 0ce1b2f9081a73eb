// The sample log on arbitrary bytes: the line parser and the reader from
// the end never fail, a sample read back is one the writer would write,
// and the forecast of whatever history comes out is a sane figure.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "frame/volmeter.h"
#include "fuzz/fuzz_check.h"
#include "report/history.h"
#include "report/outputs.h"
#include "sim/sim_pc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vm;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t lines = 0;
    for (std::size_t i = 0; i <= text.size();) {
        std::size_t j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        ++lines;
        SampleLine s;
        if (parse_sample_line(text.substr(i, j - i), s)) {
            FUZZ_CHECK(!s.ok || s.avail <= s.size);
            // What the writer makes of it reads back the same.
            DriveRecord r;
            r.mount = s.mount;
            r.size = s.size;
            r.free = r.avail = s.avail;
            if (!s.ok) r.status = Filesystem::Status::timeout;
            SampleLine again;
            FUZZ_CHECK(parse_sample_line(record_json(r, iso_utc(s.time_ms)), again));
            FUZZ_CHECK(again.mount == valid_utf8(s.mount) && again.ok == s.ok && again.time_ms == s.time_ms / 1000 * 1000);
            FUZZ_CHECK(!s.ok || (again.size == s.size && again.avail == s.avail));
        }
        i = j + 1;
    }

    static SimPC pc;
    set_platform(pc);
    pc.set_date_time(2026, 12, 20, 12, 0, 0);
    pc.write_file("C:\\LOG.JSONL", std::string(text));
    const long long now = pc.unix_time_ms();
    const History h = read_history("C:\\LOG.JSONL", now, 3600000);
    FUZZ_CHECK(h.lines_read <= static_cast<long long>(lines));
    for (const auto& [mount, m] : h.mounts) {
        FUZZ_CHECK(m.samples >= 1);
        FUZZ_CHECK(m.first_ms <= m.last_ms && m.first_ms >= now - kHistoryDays * kDayMs);
        const Forecast f = forecast(m, now, 1000, 500);
        FUZZ_CHECK(std::isfinite(f.growth_per_day));
        FUZZ_CHECK(f.kind != Forecast::Kind::filling || (f.full_in_days > 0 && f.growth_per_day > 0));
        FUZZ_CHECK(!forecast_text(f, days_from_civil(2026, 12, 20) * kDayMs).empty());
    }
    return 0;
}
