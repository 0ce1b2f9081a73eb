// Directory listings kept by the helper that stays, and from one run to
// the next: a PATH search lists each folder once, however often and for
// whichever file it is searched (/bin and /usr/bin are often one folder),
// as long as the folder has not changed since.
#pragma once

#include <time.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vm::host {

// The names of a folder, without "." and "..", one after the other in
// one piece of memory: a folder of thousands of programs is listed often.
struct Listing {
    int error = 0; // why the folder could not be listed
    std::string names; // each followed by a NUL: as listed in this run
    std::string_view kept_names; // or as the file of kept listings has them
    std::size_t count = 0;

    std::string_view all() const { return names.empty() ? kept_names : std::string_view(names); }
    template <typename F> void each(F&& f) const {
        const std::string_view all_names = all();
        for (std::size_t i = 0; i < all_names.size();) {
            const std::size_t end = all_names.find('\0', i);
            f(all_names.substr(i, end - i));
            i = end + 1;
        }
    }
};

// The names in dir: from the last listing of the same folder (by device
// and inode) when its modification and change times are the same and the
// modification lay far enough back that a change within the same tick
// cannot have been missed, else read afresh. Listings are kept only on
// filesystems where that cannot miss a change: local ones whose folder
// times are seen to have sub-second parts (a 1-second clock would miss a
// name added in the second of the listing), never overlayfs (a lower layer
// changed while it was unmounted leaves every time as it was), FUSE or
// network filesystems.
const Listing& list_directory(const std::string& dir);

// Listings last across runs in a file of the user's (the PATH folders
// rarely change, and listing a folder of thousands of programs costs more
// than the rest of a run): a kept listing is used while its folder has the
// same device, inode, modification and change time as when it was listed.
// Reads the file (absent is fine); 0 or an errno value.
//
// The file: "VOLMETER listings 1\n", then for each folder a line
// "<dev> <ino> <mtime s> <ns> <ctime s> <ns> <count> <bytes>\n", its names,
// each followed by a NUL, and a newline; at the end "end <folders>\n".
struct KeptFolder {
    unsigned long long dev = 0, ino = 0;
    timespec mtime{}, ctime{};
    std::string_view names; // each followed by a NUL
    std::size_t count = 0;
};
// The folders of a file's text: false, and none, unless every part of it
// reads as written (a file cut short or garbled is not used at all).
bool parse_kept_listings(std::string_view text, std::vector<KeptFolder>& out);
std::string format_kept_listings(const std::vector<KeptFolder>& folders);

// The file is volmeter/listings in the user's cache folder: xdg_cache
// ($XDG_CACHE_HOME) where it is the user's own and nobody else can write
// it, else ~/.cache (user_folder in trust.h).
int load_listings(const std::string& xdg_cache, const std::string& home);
// Writes the file that load_listings read anew when listings came or went
// since, in a folder of the user's own that nobody else can write.
int save_listings();

} // namespace vm::host
