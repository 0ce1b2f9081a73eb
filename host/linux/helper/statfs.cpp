/*
 * Measures one mounted filesystem and turns the result into bytes and back. ask_statfs opens the
 * path, checks the mount and takes the figures through that one descriptor; survey_filesystem adds
 * the label and UUID once the figures are in. pack_statfs and unpack_statfs carry the answer as
 * three fields, the figures as raw struct bytes, so both ends must agree on the layout of Figures.
 */
#include "host/linux/helper/statfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

#include "host/linux/helper/labels.h"
#include "host/linux/helper/wire.h"

namespace vm::host {

unsigned mount_id_of(int fd) {
    struct statx sx{};
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx) != 0) return 0;
    // The kernel sets the mask bit only if it filled in the id; without that check an unset field
    // could pass for a real one.
    return (sx.stx_mask & STATX_MNT_ID) != 0 ? static_cast<unsigned>(sx.stx_mnt_id) : 0;
}

int ask_statfs(const std::string& path, unsigned mount_id, StatfsAnswer& out) {
    out = StatfsAnswer{};
    // Opened for its place only: no read right needed, and the check and
    // the query are of the same mount.
    const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    int e = 0;
    struct statvfs sv{};
    // An id of 0 on either side means unknown and skips the comparison; only two known, different
    // ids give kMountGone.
    if (const unsigned id = mount_id_of(fd); mount_id != 0 && id != 0 && id != mount_id) e = kMountGone;
    else if (fstatvfs(fd, &sv) != 0) e = errno;
    // The error already sits in e, because close may change errno.
    close(fd);
    if (e != 0) return e;
    // Block counts are in units of frsize: 1000 blocks of 4096 are 4,096,000 bytes.
    out.frsize = sv.f_frsize != 0 ? sv.f_frsize : sv.f_bsize;
    out.blocks = sv.f_blocks;
    out.bfree = sv.f_bfree;
    out.bavail = sv.f_bavail;
    out.files = sv.f_files;
    out.ffree = sv.f_ffree;
    out.readonly = (sv.f_flag & ST_RDONLY) != 0;
    return 0;
}

int survey_filesystem(const std::string& path, unsigned mount_id, const std::string& fstype, const std::string& source,
                      unsigned major, unsigned minor, bool with_label, StatfsAnswer& out) {
    if (const int e = ask_statfs(path, mount_id, out); e != 0) return e;
    if (with_label) out.label = mount_label(path, mount_id, fstype, source, major, minor, &out.uuid);
    return 0;
}

namespace {
// Seven 64-bit members, the flag widened too, leave no padding: 56 bytes.
struct Figures {
    std::uint64_t frsize, blocks, bfree, bavail, files, ffree, readonly;
};
} // namespace

std::string pack_statfs(const StatfsAnswer& a) {
    const Figures f{a.frsize, a.blocks, a.bfree, a.bavail, a.files, a.ffree, a.readonly ? 1u : 0u};
    return pack_fields({std::string(reinterpret_cast<const char*>(&f), sizeof f), a.label, a.uuid});
}

bool unpack_statfs(std::string_view data, StatfsAnswer& out) {
    out = StatfsAnswer{};
    const std::vector<std::string> f = unpack_fields(data);
    // The exact size is checked before the copy; a mismatch leaves out at its defaults.
    if (f.size() != 3 || f[0].size() != sizeof(Figures)) return false;
    Figures fig{};
    std::memcpy(&fig, f[0].data(), sizeof fig);
    out.frsize = fig.frsize;
    out.blocks = fig.blocks;
    out.bfree = fig.bfree;
    out.bavail = fig.bavail;
    out.files = fig.files;
    out.ffree = fig.ffree;
    out.readonly = fig.readonly != 0;
    out.label = f[1];
    out.uuid = f[2];
    return true;
}

} // namespace vm::host
