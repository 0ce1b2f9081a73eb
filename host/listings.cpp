#include "host/listings.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <map>
#include <memory>
#include <utility>

namespace vm::host {

namespace {

// A folder changed less than this before it was listed may change again
// within the same tick of a coarse clock (FAT keeps two seconds).
constexpr long long kSettledNs = 3'000'000'000LL;

struct Kept {
    timespec mtime{};
    bool settled = false; // mtime lay kSettledNs before the listing
    Listing listing;
};

long long ns(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

std::map<std::pair<dev_t, ino_t>, Kept>& kept() {
    static std::map<std::pair<dev_t, ino_t>, Kept> listings;
    return listings;
}

} // namespace

const Listing& list_directory(const std::string& dir) {
    static Listing failed;
    struct stat st{};
    if (stat(dir.c_str(), &st) == 0) {
        const auto it = kept().find({st.st_dev, st.st_ino});
        if (it != kept().end() && it->second.settled && ns(it->second.mtime) == ns(st.st_mtim)) {
            return it->second.listing;
        }
    }
    failed = Listing{};
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), &closedir);
    if (!d) {
        failed.error = errno;
        return failed;
    }
    // Keyed by what was opened, not by what the path named a moment ago.
    if (fstat(dirfd(d.get()), &st) != 0) {
        failed.error = errno;
        return failed;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    Kept k;
    k.mtime = st.st_mtim;
    k.settled = ns(now) - ns(st.st_mtim) >= kSettledNs;
    for (;;) {
        errno = 0;
        const dirent* e = readdir(d.get());
        if (e == nullptr) {
            if (errno != 0) {
                failed.error = errno;
                return failed;
            }
            break;
        }
        const std::string_view name = e->d_name;
        if (name.empty() || name == "." || name == "..") continue;
        k.listing.names.append(name.data(), name.size() + 1);
        ++k.listing.count;
    }
    Kept& slot = kept()[{st.st_dev, st.st_ino}];
    slot = std::move(k);
    return slot.listing;
}

} // namespace vm::host
