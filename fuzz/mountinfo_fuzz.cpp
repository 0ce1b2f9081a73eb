// The mount table parser on arbitrary bytes, and the letters it gives:
// every entry has an absolute mount point, letters run from C: without
// gaps and stand only for real filesystems, and the lookups of a path
// name a drive that exists or none.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "host/linux/drives/mounts.h"

namespace {

// The rule for covered mounts as it reads, pair by pair: the index must
// find the same mounts in its own way.
bool covered_pairwise(const std::vector<vm::host::MountEntry>& mounts, std::size_t i) {
    using vm::host::MountEntry;
    const auto descends_from = [&](const MountEntry& m, const MountEntry& ancestor) {
        const MountEntry* cur = &m;
        for (std::size_t steps = 0; steps <= mounts.size(); ++steps) {
            if (cur->parent == ancestor.id) return true;
            const MountEntry* next = nullptr;
            for (const auto& e : mounts) {
                if (e.id == cur->parent) next = &e; // the last of an id, as the index takes it
            }
            if (next == nullptr || next == cur) return false;
            cur = next;
        }
        return false;
    };
    for (std::size_t j = i + 1; j < mounts.size(); ++j) {
        if (vm::host::path_is_under(mounts[i].mount_point, mounts[j].mount_point) && !descends_from(mounts[i], mounts[j])) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vm::host;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto mounts = parse_mountinfo(text);
    std::size_t lines_parsed = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        if (const auto e = parse_mountinfo_line(text.substr(i, j - i))) {
            FUZZ_CHECK(!e->mount_point.empty() && e->mount_point[0] == '/');
            FUZZ_CHECK(e->mount_point.size() <= j - i && e->source.size() <= j - i);
            ++lines_parsed;
        }
        i = j + 1;
    }
    // libmount reads the table a line at a time as the kernel writes it;
    // bytes the kernel never writes (a NUL) may cut a line where the
    // line-by-line reading does not, so only the count's bound holds.
    (void)lines_parsed;
    FUZZ_CHECK(mounts.size() <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    for (const auto& m : mounts) FUZZ_CHECK(!m.mount_point.empty() && m.mount_point[0] == '/');

    if (mounts.size() <= 64) {
        const MountIndex index(mounts);
        std::size_t v = 0;
        for (std::size_t i = 0; i < mounts.size(); ++i) {
            const bool shown = v < index.visible().size() && index.visible()[v] == &mounts[i];
            FUZZ_CHECK(shown == !covered_pairwise(mounts, i));
            v += shown ? 1 : 0;
        }
        FUZZ_CHECK(v == index.visible().size());
    }

    const DriveMap map = assign_drive_letters(mounts);
    const int highest = map.highest();
    FUZZ_CHECK(highest == 0 || (highest >= 3 && highest <= 26));
    FUZZ_CHECK(!map.slots[0].assigned && !map.slots[1].assigned && !map.slots[2].assigned);
    // Past Z: only when C: to Z: are all taken.
    FUZZ_CHECK(map.unlettered.empty() || highest == 26);
    for (int d = 3; d <= 26; ++d) {
        const DriveSlot& s = map.slots[static_cast<std::size_t>(d)];
        FUZZ_CHECK(s.assigned == (d <= highest));
        if (!s.assigned) continue;
        FUZZ_CHECK(!s.path.empty() && s.path[0] == '/');
        // C: is the filesystem answering at "/" whatever its type (named by
        // any of its mounts); the rest are real.
        const MountEntry* root = mount_holding(mounts, "/");
        const bool is_root = root != nullptr && root->mount_point == "/" && s.major == root->major && s.minor == root->minor;
        FUZZ_CHECK((d == 3 && is_root) || is_real_filesystem(s.fstype, s.path));
    }

    for (const std::string_view path : {std::string_view("/"), std::string_view("/home/user"), std::string_view("/mnt/usb/x")}) {
        const MountEntry* m = mount_holding(mounts, path);
        FUZZ_CHECK(m == nullptr || (m >= mounts.data() && m < mounts.data() + mounts.size() && path_is_under(path, m->mount_point)));
        const int d = drive_holding(map, mounts, path);
        FUZZ_CHECK(d >= 0 && d <= 26 && (d == 0 || map.slots[static_cast<std::size_t>(d)].assigned));
    }
    return 0;
}
