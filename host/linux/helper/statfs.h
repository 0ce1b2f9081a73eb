// A filesystem's free-space query and label, as a helper asks them.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace vm::host {

struct StatfsAnswer {
    std::uint64_t frsize = 0;
    std::uint64_t blocks = 0;
    std::uint64_t bfree = 0;
    std::uint64_t bavail = 0;
    std::uint64_t files = 0;
    std::uint64_t ffree = 0;
    bool readonly = false;
    std::string label; // UTF-8, empty for none
    std::string uuid;  // the filesystem's UUID, empty where unknown
};

// errno of an answer that found another mount at the path.
inline constexpr int kMountGone = EXDEV;

// The id of the mount an open file is on (statx's STATX_MNT_ID, what
// mountinfo lists), 0 where the kernel does not say. A mount is known by
// it rather than by the device: btrfs gives each subvolume a device of
// its own, which mountinfo does not list.
unsigned mount_id_of(int fd);

// The free-space query of the filesystem mounted at path, which must be
// the mount mount_id where that is not 0 (the directory beneath a mount
// that has gone is no answer), then its label when wanted. The errno, 0
// for an answer.
int ask_statfs(const std::string& path, unsigned mount_id, StatfsAnswer& out);
int survey_filesystem(const std::string& path, unsigned mount_id, const std::string& fstype, const std::string& source,
                      unsigned major, unsigned minor, bool with_label, StatfsAnswer& out);

// An answer as the data of a helper's reply, and back.
std::string pack_statfs(const StatfsAnswer& a);
bool unpack_statfs(std::string_view data, StatfsAnswer& out);

} // namespace vm::host
