// A filesystem's space as df counts it, the one rule for every display and
// output: Used is size - free, and the share in use is used / (used +
// avail), what an ordinary user can fill, in whole percents rounded up.
#pragma once

#include <cstdint>

namespace vm {

// df's Use%: 0 to 100, rounded up, so that a drive shows 100 only when
// nothing is left and 0 only when nothing is used. A filesystem with
// nothing to fill (no blocks) is 0.
int use_percent(std::uint64_t used, std::uint64_t avail);
// The same share in ten-thousandths, rounded down, for orders finer than a
// whole percent.
int use_share_10000(std::uint64_t used, std::uint64_t avail);

// a + b, or the largest count where that does not fit (totals over drives
// of exabytes).
constexpr std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

} // namespace vm
