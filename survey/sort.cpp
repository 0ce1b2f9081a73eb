/*
 * Turns the surveyed drive table into a display order and names the sort keys. The order is built
 * from drive_table and sort_order.key, so a change to either shows only after another call of
 * sort_drives. Keys 2 to 6 put the largest value first.
 */
#include "survey/drives.h"

#include "base/figures.h"

namespace vm {

const char* sort_label(int key) {
    static const char* const labels[] = {"DR", "Ca", "Ut", "%U", "Fr", "%F"};
    return (key >= 1 && key <= 6) ? labels[key - 1] : labels[0];
}

void sort_drives() {
    // A key out of range is corrected in the shared state, not just for this call.
    if (sort_order.key < 1 || sort_order.key > 6) sort_order.key = 1;
    sort_order.order.fill(0);
    // Key 1 lists all 26 letters, present or not; the other keys rank only present drives.
    if (sort_order.key == 1) {
        for (int i = 0; i < 26; ++i) sort_order.order[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i + 1);
        return;
    }
    // 0 means absent or already placed, which is why present drives are raised to 1.
    std::array<std::uint64_t, 27> v{};
    for (int d = 1; d <= 26; ++d) {
        const auto i = static_cast<std::size_t>(d);
        if (!drive_present(d)) continue;
        const std::uint64_t cap = drive_table.capacity[i];
        const std::uint64_t used = drive_table.used[i];
        const std::uint64_t fr = drive_table.free[i];
        // The shares as the list shows them: of what an ordinary user can fill.
        const bool fillable = used != 0 || fr != 0;
        switch (sort_order.key) {
        case 2: v[i] = cap; break;
        case 3: v[i] = used; break;
        case 4: v[i] = static_cast<std::uint64_t>(use_share_10000(used, fr)); break;
        case 5: v[i] = fr; break;
        default: v[i] = fillable ? 10000 - static_cast<std::uint64_t>(use_share_10000(used, fr)) : 0; break;
        }
        // An empty, full or blockless drive still takes part in the order.
        if (v[i] == 0) v[i] = 1;
    }
    // Each pass takes the largest value left and zeroes it: 5, 9, 9 on drives 3, 4, 5 give 5, 4,
    // 3, then -1.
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
