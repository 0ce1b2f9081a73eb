#include "host/linux/helper/listings.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "host/linux/helper/file_ops.h"
#include "host/linux/helper/paths.h"
#include "host/linux/helper/trust.h"

namespace vm::host {

namespace {

// A folder changed less than this before it was listed may change again
// within the same tick of a coarse clock (FAT keeps two seconds; the
// filesystems of times_last take the time of the kernel's tick).
constexpr long long kAgedNs = 3'000'000'000LL;
constexpr long long kAgedTickNs = 100'000'000LL;
// What the file of kept listings holds at most.
constexpr std::size_t kKeptFolders = 256;
constexpr std::size_t kKeptBytes = 3u << 20;

struct Kept {
    timespec mtime{};
    timespec ctime{};
    bool aged = false; // mtime lay kAgedNs before the listing (old enough for its times to be trusted)
    bool lasting = false; // the filesystem keeps a folder's times faithfully (times_last)
    bool used = false;    // looked up in this run
    Listing listing;
};

long long ns(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

using Key = std::pair<dev_t, ino_t>;

std::map<Key, Kept>& kept() {
    static std::map<Key, Kept> listings;
    return listings;
}

// Of this helper: whether listings came or went since the file was read,
// which file that was (only that one is written back) and the folder of
// the user's that holds its folder.
bool changed = false;
std::string loaded_from, loaded_base;

// Filesystems that change a folder's modification and change times with
// every name that comes or goes, and keep them for good. Not overlayfs: a
// lower layer may change while it is not mounted. Others (a network or
// FUSE filesystem may report whatever its server says) are listed afresh
// in every run.
bool times_last(int fd, const struct stat& st) {
    struct statfs sf{};
    if (fstatfs(fd, &sf) != 0) return false;
    switch (static_cast<unsigned long>(sf.f_type)) {
    case EXT4_SUPER_MAGIC: case XFS_SUPER_MAGIC: case BTRFS_SUPER_MAGIC: case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC: case RAMFS_MAGIC: case 0x2FC12FC1 /* zfs */:
        break;
    default:
        return false;
    }
    // Times in whole seconds (ext4 with 128-byte inodes): a name added in
    // the second of the listing would leave them as they were. Seen, not
    // assumed: a finer clock leaves a part of a second in one of them.
    return st.st_mtim.tv_nsec != 0 || st.st_ctim.tv_nsec != 0;
}

bool same_times(const Kept& k, const struct stat& st) {
    return ns(k.mtime) == ns(st.st_mtim) && ns(k.ctime) == ns(st.st_ctim);
}

constexpr std::string_view kHead = "VOLMETER listings 1\n";

bool read_number(std::string_view& text, unsigned long long& out, char end) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    if (r.ec != std::errc() || r.ptr == text.data() + text.size() || *r.ptr != end) return false;
    text.remove_prefix(static_cast<std::size_t>(r.ptr - text.data()) + 1);
    return true;
}

bool names_are_sound(std::string_view names, unsigned long long count) {
    if (names.empty()) return count == 0;
    if (names.back() != '\0' || names.find('/') != std::string_view::npos) return false;
    // Each name ends with a NUL: none is empty, ".", or "..". One pass from
    // NUL to NUL (a search for "\0\0" would stop at every name).
    unsigned long long seen = 0;
    const char* p = names.data();
    const char* const end = p + names.size();
    while (p < end) {
        const auto* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
        const auto len = static_cast<std::size_t>(nul - p);
        if (len == 0 || (p[0] == '.' && (len == 1 || (len == 2 && p[1] == '.')))) return false;
        ++seen;
        p = nul + 1;
    }
    return seen == count;
}

} // namespace

const Listing& list_directory(const std::string& dir) {
    static Listing failed;
    struct stat st{};
    if (stat(dir.c_str(), &st) == 0) {
        const auto it = kept().find({st.st_dev, st.st_ino});
        if (it != kept().end() && it->second.aged && same_times(it->second, st)) {
            it->second.used = true;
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
    k.ctime = st.st_ctim;
    k.lasting = times_last(dirfd(d.get()), st);
    k.aged = ns(now) - ns(st.st_mtim) >= (k.lasting ? kAgedTickNs : kAgedNs);
    k.used = true;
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
    changed = changed || (k.aged && k.lasting);
    Kept& slot = kept()[{st.st_dev, st.st_ino}];
    slot = std::move(k);
    return slot.listing;
}

bool parse_kept_listings(std::string_view text, std::vector<KeptFolder>& out) {
    out.clear();
    const auto fail = [&] {
        out.clear();
        return false;
    };
    if (!text.starts_with(kHead)) return fail();
    text.remove_prefix(kHead.size());
    while (!text.starts_with("end ")) {
        unsigned long long f[8] = {};
        for (int i = 0; i < 8; ++i) {
            if (!read_number(text, f[i], i == 7 ? '\n' : ' ')) return fail();
        }
        if (f[3] >= 1'000'000'000ULL || f[5] >= 1'000'000'000ULL || f[7] >= text.size() || text[f[7]] != '\n') return fail();
        KeptFolder k;
        k.dev = f[0];
        k.ino = f[1];
        k.mtime = {static_cast<time_t>(f[2]), static_cast<long>(f[3])};
        k.ctime = {static_cast<time_t>(f[4]), static_cast<long>(f[5])};
        k.names = text.substr(0, f[7]);
        k.count = f[6];
        if (!names_are_sound(k.names, k.count)) return fail();
        out.push_back(k);
        text.remove_prefix(f[7] + 1);
    }
    text.remove_prefix(4);
    unsigned long long folders = 0;
    if (!read_number(text, folders, '\n') || !text.empty() || folders != out.size()) return fail();
    return true;
}

std::string format_kept_listings(const std::vector<KeptFolder>& folders) {
    std::string out(kHead);
    for (const auto& k : folders) {
        for (const unsigned long long v :
             {k.dev, k.ino, static_cast<unsigned long long>(k.mtime.tv_sec), static_cast<unsigned long long>(k.mtime.tv_nsec),
              static_cast<unsigned long long>(k.ctime.tv_sec), static_cast<unsigned long long>(k.ctime.tv_nsec),
              static_cast<unsigned long long>(k.count)}) {
            out += std::to_string(v);
            out += ' ';
        }
        out += std::to_string(k.names.size());
        out += '\n';
        out += k.names;
        out += '\n';
    }
    out += "end " + std::to_string(folders.size()) + "\n";
    return out;
}

int load_listings(const std::string& xdg_cache, const std::string& home) {
    const std::string folder = user_folder(xdg_cache, home, ".cache");
    changed = false;
    loaded_base = folder;
    loaded_from = folder.empty() ? std::string() : folder + "/volmeter/listings";
    if (folder.empty()) return EPERM;
    const std::string& path = loaded_from;
    // The names stay in the file's text, which lives as long as the helper.
    static std::list<std::string> texts;
    std::string& text = texts.emplace_back();
    std::string why;
    const int e = read_whole_file(path, kFileCap, text, why);
    if (e == ENOENT) return 0; // the first run: written at its end
    if (e != 0) {
        loaded_from.clear(); // somebody else's, or unreadable: left as it is
        return e;
    }
    std::vector<KeptFolder> read;
    if (!parse_kept_listings(text, read)) {
        changed = true; // cut short or garbled: written anew
        return 0;
    }
    for (const auto& f : read) {
        Kept k;
        k.mtime = f.mtime;
        k.ctime = f.ctime;
        k.aged = k.lasting = true;
        k.listing.kept_names = f.names;
        k.listing.count = f.count;
        kept().try_emplace(Key{static_cast<dev_t>(f.dev), static_cast<ino_t>(f.ino)}, std::move(k));
    }
    return 0;
}

int save_listings() {
    if (loaded_from.empty() || !changed) return 0;
    const std::string& path = loaded_from;
    // Only in a folder of the user's own that nobody else can write: root
    // with another user's HOME must not leave files of root's there, nor
    // write through a link planted in a shared cache folder.
    if (!own_folder_distrust(loaded_base).empty()) {
        if (const int e = make_directories(loaded_base); e != 0) return e;
        if (!own_folder_distrust(loaded_base).empty()) return EPERM;
    }
    const std::string dir = folder_of(path);
    if (const int e = make_directories(dir); e != 0) return e;
    if (!own_folder_distrust(dir).empty()) return EPERM;
    // The folders of this run first, then those of other runs.
    std::vector<const std::pair<const Key, Kept>*> order;
    for (const auto& entry : kept()) {
        if (entry.second.aged && entry.second.lasting) order.push_back(&entry);
    }
    std::stable_partition(order.begin(), order.end(), [](const auto* e) { return e->second.used; });
    std::vector<KeptFolder> folders;
    std::size_t bytes = 0;
    for (const auto* e : order) {
        const Kept& k = e->second;
        const std::string_view names = k.listing.all();
        if (folders.size() == kKeptFolders || bytes + names.size() > kKeptBytes) continue;
        bytes += names.size();
        folders.push_back({static_cast<unsigned long long>(e->first.first), static_cast<unsigned long long>(e->first.second),
                           k.mtime, k.ctime, names, k.listing.count});
    }
    const std::string out = format_kept_listings(folders);
    std::string why;
    const int e = replace_whole(path, out, why, false);
    if (e == 0) changed = false;
    return e;
}

} // namespace vm::host
