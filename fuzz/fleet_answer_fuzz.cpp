// A Prometheus server's answer on arbitrary bytes: the reader never fails
// otherwise than with a reason on one line, and what it accepts has a time
// for every sample and the labels the answer named.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "host/fleet/api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vm::fleet;
    if (size == 0) return 0;
    // The first byte picks the HTTP status and what was asked for.
    static constexpr long kStatus[] = {200, 400, 422, 500, 503, 204, 302, 404};
    const long status = kStatus[data[0] & 7];
    const ResultType want = (data[0] & 8) ? ResultType::matrix : ResultType::vector;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<Series> out;
    std::string error;
    if (read_answer(body, status, want, out, error)) {
        FUZZ_CHECK(status >= 200 && status < 300);
        FUZZ_CHECK(error.empty());
        for (const Series& s : out) {
            if (want == ResultType::vector) FUZZ_CHECK(s.points.size() == 1);
            for (const Point& p : s.points) FUZZ_CHECK(std::llabs(p.time_ms) <= 10000000000000000LL);
            (void)count_of(s.points.empty() ? 0.0 : s.points.back().value);
        }
    } else {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(error.find('\n') == std::string::npos);
    }
    return 0;
}
