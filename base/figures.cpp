#include "base/figures.h"

namespace vm {

namespace {
using Wide = unsigned __int128; // a count times 10000 does not fit 64 bits
} // namespace

int use_percent(std::uint64_t used, std::uint64_t avail) {
    const Wide whole = Wide{used} + avail;
    if (whole == 0) return 0;
    return static_cast<int>((Wide{used} * 100 + whole - 1) / whole);
}

int use_share_10000(std::uint64_t used, std::uint64_t avail) {
    const Wide whole = Wide{used} + avail;
    if (whole == 0) return 0;
    return static_cast<int>(Wide{used} * 10000 / whole);
}

} // namespace vm
