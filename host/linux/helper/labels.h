// Volume labels of block devices, as blkid and lsblk report them.
#pragma once

#include <string>

namespace vm::host {

// The block device node of a mount's device number (from the mount table):
// /dev/block's link, else its source or a node in /dev, taken only when
// that is the block device of that number (the source text of a FUSE
// mount may name any device). Empty when there is none (tmpfs, FUSE,
// network filesystems).
std::string device_node(const std::string& source, unsigned major, unsigned minor);

// The label of the filesystem on a device (UTF-8), from a probe of the
// device (for the type fstype first), else the blkid cache, else
// /dev/disk/by-label (for a user who cannot read the device). Empty when
// it has none.
std::string volume_label(const std::string& device, const std::string& fstype = {}, std::string* uuid = nullptr);

// The label of a mounted filesystem: its own answer where it gives one
// (checked to come from the mount mount_id, where not 0), else that of
// its device major:minor as volume_label finds it. uuid, when given, gets
// the filesystem's UUID where the same answer or probe gives it (a new
// disk at the same mount point is another filesystem).
std::string mount_label(const std::string& mount, unsigned mount_id, const std::string& fstype, const std::string& source,
                        unsigned major, unsigned minor, std::string* uuid = nullptr);

// Undoes udev's \xNN escapes of /dev/disk/by-label names.
std::string unescape_udev_name(const std::string& name);

} // namespace vm::host
