#include "host/linux/helper/labels.h"

#include "host/linux/helper/statfs.h"

#include <blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

namespace vm::host {

namespace {

std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    if (realpath(p.c_str(), buf) == nullptr) return {};
    return buf;
}

// blkid's name of a filesystem type where the mount table names it
// otherwise.
std::string probe_type(const std::string& fstype) {
    if (fstype == "ntfs3") return "ntfs";
    if (fstype == "msdos") return "vfat";
    return fstype;
}

// false when the device cannot be read (then the caches are asked). The
// type the mount table names is probed first: that reads one superblock,
// where the full probe reads a megabyte in search of every kind.
bool probe_label(const std::string& device, const std::string& fstype, std::string& label, std::string* uuid) {
    blkid_probe pr = blkid_new_probe_from_filename(device.c_str());
    if (pr == nullptr) return false;
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID);
    const std::string type = probe_type(fstype);
    int found = 1;
    if (!type.empty()) {
        char* only[] = {const_cast<char*>(type.c_str()), nullptr};
        if (blkid_probe_filter_superblocks_type(pr, BLKID_FLTR_ONLYIN, only) == 0) found = blkid_do_safeprobe(pr);
        if (found != 0) blkid_probe_reset_superblocks_filter(pr);
    }
    if (found != 0) found = blkid_do_safeprobe(pr);
    if (found == 0) {
        const char* data = nullptr;
        std::size_t len = 0;
        if (blkid_probe_lookup_value(pr, "LABEL", &data, &len) == 0 && data != nullptr) {
            label.assign(data, len);
            while (!label.empty() && label.back() == '\0') label.pop_back();
        }
        if (uuid != nullptr && blkid_probe_lookup_value(pr, "UUID", &data, &len) == 0 && data != nullptr) {
            uuid->assign(data, strnlen(data, len));
        }
    }
    blkid_free_probe(pr);
    return true;
}

// The filesystem's own answer, which reads nothing from the device: 0 and
// the label, or why not (a filesystem without the call, a mount point the
// user may not open, another filesystem at the path).
// The filesystem's UUID as the kernel gives it (from 6.5), on the same
// open directory; struct fsuuid2 of linux/fs.h, which older headers lack.
struct FsUuid {
    std::uint8_t len;
    std::uint8_t uuid[16];
};
constexpr unsigned long kGetFsUuid = _IOR(0x15, 0, FsUuid);

std::string uuid_text(const std::uint8_t* b, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (n == 16 && (i == 4 || i == 6 || i == 8 || i == 10)) out += '-';
        out += kDigits[b[i] >> 4];
        out += kDigits[b[i] & 15];
    }
    return out;
}

int ioctl_label(const std::string& mount, unsigned mount_id, std::string& label, std::string* uuid) {
    const int fd = open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buf[FSLABEL_MAX + 1] = {};
    int e = 0;
    if (const unsigned id = mount_id_of(fd); mount_id != 0 && id != 0 && id != mount_id) e = EXDEV;
    else if (ioctl(fd, FS_IOC_GETFSLABEL, buf) != 0) e = errno;
    FsUuid id{};
    if (e == 0 && uuid != nullptr && ioctl(fd, kGetFsUuid, &id) == 0 && id.len > 0 && id.len <= sizeof id.uuid &&
        std::any_of(id.uuid, id.uuid + id.len, [](std::uint8_t b) { return b != 0; })) {
        *uuid = uuid_text(id.uuid, id.len); // all zeros: an image made without one
    }
    close(fd);
    if (e == 0) label.assign(buf, strnlen(buf, FSLABEL_MAX));
    return e;
}

std::string cached_label(const std::string& device) {
    blkid_cache cache = nullptr;
    if (blkid_get_cache(&cache, nullptr) != 0) return {};
    std::string label;
    if (char* v = blkid_get_tag_value(cache, "LABEL", device.c_str())) {
        label = v;
        std::free(v);
    }
    blkid_put_cache(cache);
    return label;
}

std::string by_label(const std::string& device) {
    const std::string dir = "/dev/disk/by-label";
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), &closedir);
    if (!d) return {};
    const std::string target = real_path(device);
    if (target.empty()) return {};
    while (dirent* e = readdir(d.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (real_path(dir + "/" + name) == target) return unescape_udev_name(name);
    }
    return {};
}

} // namespace

std::string device_node(const std::string& source, unsigned major, unsigned minor) {
    if (major == 0) return {};
    const auto is_it = [&](const std::string& p) {
        struct stat st{};
        return stat(p.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == makedev(major, minor);
    };
    const std::string node = "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    if (is_it(node)) {
        const std::string r = real_path(node);
        return r.empty() ? node : r;
    }
    if (source.starts_with("/dev/") && is_it(source)) return source;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir("/dev"), &closedir);
    if (!d) return {};
    while (const dirent* e = readdir(d.get())) {
        const std::string p = std::string("/dev/") + e->d_name;
        if (e->d_name[0] != '.' && is_it(p)) return p;
    }
    return {};
}

std::string volume_label(const std::string& device, const std::string& fstype, std::string* uuid) {
    if (device.empty()) return {};
    std::string label;
    if (probe_label(device, fstype, label, uuid)) return label;
    label = cached_label(device);
    if (label.empty()) label = by_label(device);
    return label;
}

std::string mount_label(const std::string& mount, unsigned mount_id, const std::string& fstype, const std::string& source,
                        unsigned major, unsigned minor, std::string* uuid) {
    std::string label;
    // The filesystems that answer the call themselves (others refuse it,
    // and a FUSE server would be handed it).
    static constexpr std::string_view answers[] = {"ext2", "ext3", "ext4", "btrfs", "xfs", "f2fs", "gfs2", "bcachefs"};
    const bool asks = std::find(std::begin(answers), std::end(answers), fstype) != std::end(answers);
    // Where the kernel lacks the UUID call the UUID stays unknown: a probe
    // for it would cost what the call saves.
    if (asks && ioctl_label(mount, mount_id, label, uuid) == 0) return label;
    return volume_label(device_node(source, major, minor), fstype, uuid);
}

std::string unescape_udev_name(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            const auto hex = [](char c) {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                return -1;
            };
            const int h = hex(name[i + 2]), l = hex(name[i + 3]);
            if (h >= 0 && l >= 0) {
                out.push_back(static_cast<char>(h * 16 + l));
                i += 3;
                continue;
            }
        }
        out.push_back(name[i]);
    }
    return out;
}

} // namespace vm::host
