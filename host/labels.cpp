/*
 * Finds the block device behind a mount and reads the label of its filesystem. A device node is
 * returned only after its type and device number have been checked. The label comes from probing
 * the device through libblkid; the blkid cache and then udev's links are asked only when the
 * device cannot be opened. Failures come back as empty strings, and nothing is kept between calls.
 */
#include "host/labels.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace vm::host {

namespace {

// An empty result means the path could not be resolved, so callers must test for it before
// comparing two results.
std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    if (realpath(p.c_str(), buf) == nullptr) return {};
    return buf;
}

// false when the device cannot be read (then the caches are asked).
bool probe_label(const std::string& device, std::string& label) {
    // This is the sole case that returns false. A device that opens but has no label still returns
    // true, so volume_label does not go on to ask the caches about it.
    blkid_probe pr = blkid_new_probe_from_filename(device.c_str());
    if (pr == nullptr) return false;
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL);
    // Nothing found, conflicting signatures and errors all give a nonzero result here and leave
    // the label empty.
    if (blkid_do_safeprobe(pr) == 0) {
        const char* data = nullptr;
        std::size_t len = 0;
        if (blkid_probe_lookup_value(pr, "LABEL", &data, &len) == 0 && data != nullptr) {
            // The data belongs to the probe, so it is copied before the probe is freed. The length
            // can count a terminating null, which the loop trims: 5 bytes holding DATA and a null
            // become DATA.
            label.assign(data, len);
            while (!label.empty() && label.back() == '\0') label.pop_back();
        }
    }
    blkid_free_probe(pr);
    return true;
}

std::string cached_label(const std::string& device) {
    blkid_cache cache = nullptr;
    if (blkid_get_cache(&cache, nullptr) != 0) return {};
    std::string label;
    if (char* v = blkid_get_tag_value(cache, "LABEL", device.c_str())) {
        label = v;
        // The library allocates the value with malloc and leaves it to the caller to free.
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
    // Without this check an unresolved device would equal any dangling link, since both resolve to
    // an empty string.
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
    // Comparing the device number as well as the type keeps a path that now names another disk
    // from being accepted.
    const auto is_it = [&](const std::string& p) {
        struct stat st{};
        return stat(p.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == makedev(major, minor);
    };
    // For major 8 and minor 1 this is /dev/block/8:1, a link that resolves to the usual name, such
    // as /dev/sda1.
    const std::string node = "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    if (is_it(node)) {
        const std::string r = real_path(node);
        return r.empty() ? node : r;
    }
    if (source.starts_with("/dev/") && is_it(source)) return source;
    // Last resort: looks at the entries directly in /dev, not in its subdirectories.
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir("/dev"), &closedir);
    if (!d) return {};
    while (const dirent* e = readdir(d.get())) {
        const std::string p = std::string("/dev/") + e->d_name;
        if (e->d_name[0] != '.' && is_it(p)) return p;
    }
    return {};
}

std::string volume_label(const std::string& device) {
    if (device.empty()) return {};
    std::string label;
    if (probe_label(device, label)) return label;
    label = cached_label(device);
    if (label.empty()) label = by_label(device);
    return label;
}

std::string unescape_udev_name(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // An escape needs four characters. A cut-off or non-hex one is copied through unchanged,
        // backslash first.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            const auto hex = [](char c) {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                return -1;
            };
            const int h = hex(name[i + 2]), l = hex(name[i + 3]);
            if (h >= 0 && l >= 0) {
                // For \x20 the digits give 2 * 16 + 0 = 32, a space. The loop's own step then
                // completes the skip of four characters.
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
