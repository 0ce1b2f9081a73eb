// A drive's free-space query as clusters, for the tests of the host system.
#pragma once

#include <cstdint>

#include "host/system.h"

namespace vmtest {

struct Geometry {
    std::uint32_t sectors_per_cluster = 1;
    std::uint32_t bytes_per_sector = 0;
    std::uint64_t total_clusters = 0;
    std::uint64_t available_clusters = 0;
};

// 0 and the figures as clusters of one byte, or what the query answered.
inline int free_space(vm::host::HostSystem& sys, int drive, Geometry& g) {
    const int r = sys.disk_free_space(drive);
    if (r != 0) return r;
    vm::Filesystem fs;
    if (!sys.describe_drive(drive, fs)) return -1;
    g = Geometry{1, 1, fs.size, fs.avail};
    return 0;
}

} // namespace vmtest
