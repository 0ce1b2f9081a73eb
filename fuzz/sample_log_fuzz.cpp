// The sample log on arbitrary bytes: the line parser never fails, a sample
// read back is one the writer would write (the mount point's bytes kept
// whole through mount_hex), and the forecast of whatever history comes out
// is a sane figure.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "frame/volmeter.h"
#include "fuzz/fuzz_check.h"
#include "report/drive_history.h"
#include "report/history.h"
#include "report/outputs.h"
#include "sim/sim_pc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vm;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::size_t i = 0; i <= text.size();) {
        std::size_t j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        SampleLine s;
        if (parse_sample_line(text.substr(i, j - i), s)) {
            FUZZ_CHECK(!s.ok || s.avail <= s.size);
            // What the writer makes of it reads back the same.
            DriveRecord r;
            r.mount = s.mount_bytes;
            r.device = s.device;
            r.uuid = s.uuid;
            r.size = s.size;
            r.free = r.avail = s.avail;
            if (!s.ok) r.status = Filesystem::Status::timeout;
            SampleLine again;
            FUZZ_CHECK(parse_sample_line(record_json(r, iso_utc(s.time_ms)), again));
            FUZZ_CHECK(again.mount_bytes == s.mount_bytes && again.ok == s.ok && again.time_ms == s.time_ms / 1000 * 1000);
            FUZZ_CHECK(again.device == valid_utf8(s.device) && again.uuid == valid_utf8(s.uuid));
            FUZZ_CHECK(!s.ok || (again.size == s.size && again.avail == s.avail));
        }
        i = j + 1;
    }

    static SimPC pc;
    set_platform(pc);
    pc.set_date_time(2026, 12, 20, 12, 0, 0);
    pc.write_file("C:\\TOOLS\\VOLMETER.jsonl", std::string(text));
    const long long now = pc.unix_time_ms();
    // The history of the first mount point the bytes name, as a drive's.
    DriveRecord r;
    for (std::size_t i = 0; i <= text.size();) {
        std::size_t j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        SampleLine s;
        if (parse_sample_line(text.substr(i, j - i), s) && s.ok) {
            r.mount = s.mount_bytes;
            r.device = s.device;
            r.uuid = s.uuid;
            break;
        }
        i = j + 1;
    }
    r.size = 1500;
    r.free = r.avail = 500;
    const MountHistory m = drive_histories({r}, true).front().month;
    FUZZ_CHECK(m.samples == 0 || (m.first_ms <= m.last_ms && m.first_ms >= now - kHistoryDays * kDayMs));
    const Forecast f = record_forecast(r, m);
    FUZZ_CHECK(std::isfinite(f.growth_per_day));
    FUZZ_CHECK(f.kind != Forecast::Kind::filling || (f.full_in_days > 0 && f.growth_per_day > 0));
    FUZZ_CHECK(!forecast_text(f, days_from_civil(2026, 12, 20) * kDayMs).empty());
    return 0;
}
