// Volume labels of block devices, as blkid and lsblk report them.
#pragma once

#include <string>

namespace vm::host {

// The device node behind a mount: its source when that is a device node,
// else the node of its device number; empty when there is none (tmpfs,
// FUSE, network filesystems).
std::string device_node(const std::string& source, unsigned major, unsigned minor);

// The label of the filesystem on a device (UTF-8), from a probe of the
// device, else the blkid cache, else /dev/disk/by-label (for a user who
// cannot read the device). Empty when it has none.
std::string volume_label(const std::string& device);

// Undoes udev's \xNN escapes of /dev/disk/by-label names.
std::string unescape_udev_name(const std::string& name);

} // namespace vm::host
