/*
 * Ranks the drives for display by giving each present one a weight under the current key, then
 * repeatedly taking the heaviest. A weight of zero means absent or already placed. Key 1 bypasses
 * the weights and lists 1 to 26, absent drives included.
 */
#include <cmath>

#include "survey/drives.h"

namespace vm {

const char* sort_label(int key) {
    static const char* const labels[] = {"DR", "Ca", "Ut", "%U", "Fr", "%F"};
    return (key >= 1 && key <= 6) ? labels[key - 1] : labels[0];
}

namespace {

// Hundredths of a percent, 0..10000.
std::uint64_t share(std::uint64_t part, std::uint64_t whole) {
    // The product is taken in double because 64 bits would wrap once part passes about 1.8e15. One
    // of three gives 3333; whole must not be zero.
    return static_cast<std::uint64_t>(std::trunc(static_cast<double>(part) * 10000.0 / static_cast<double>(whole)));
}

} // namespace

void sort_drives() {
    // The correction is stored, so later readers of the key see 1 too.
    if (sort_order.key < 1 || sort_order.key > 6) sort_order.key = 1;
    sort_order.order.fill(0);
    if (sort_order.key == 1) {
        for (int i = 0; i < 26; ++i) sort_order.order[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i + 1);
        return;
    }
    std::array<std::uint64_t, 27> v{};
    for (int d = 1; d <= 26; ++d) {
        const auto i = static_cast<std::size_t>(d);
        const std::uint64_t cap = drive_table.capacity[i];
        const std::uint64_t fr = drive_table.free[i];
        if (cap == 0) continue;
        switch (sort_order.key) {
        case 2: v[i] = cap; break;
        // Cannot wrap for surveyed drives, since query_drive limits free to capacity.
        case 3: v[i] = cap - fr; break;
        case 4: v[i] = share(cap - fr, cap); break;
        case 5: v[i] = fr; break;
        default: v[i] = share(fr, cap); break;
        }
        // An empty or full drive still takes part in the order.
        if (sort_order.key >= 3 && v[i] == 0) v[i] = 1;
    }
    // With key 2 and capacities 3:100, 4:300, 5:300, the order is 5, 4, 3, then -1 throughout.
    for (int r = 0; r < 26; ++r) {
        int best = 0;
        std::uint64_t best_value = 0;
        for (int d = 1; d <= 26; ++d) {
            // Among equal values the higher drive number wins.
            if (v[static_cast<std::size_t>(d)] >= best_value && v[static_cast<std::size_t>(d)] != 0) {
                best = d;
                best_value = v[static_cast<std::size_t>(d)];
            }
        }
        if (best_value == 0) {
            sort_order.order[static_cast<std::size_t>(r)] = -1;
        } else {
            sort_order.order[static_cast<std::size_t>(r)] = static_cast<std::int16_t>(best);
            v[static_cast<std::size_t>(best)] = 0;
        }
    }
}

} // namespace vm
