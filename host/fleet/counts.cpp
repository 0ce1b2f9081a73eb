// Which filesystems count: the same rule for the fleet as for this machine.
#include <libmount.h>

#include <string>

#include "host/fleet/fleet.h"

namespace vm {

namespace {

bool under(std::string_view path, std::string_view base) {
    return path.substr(0, base.size()) == base && (path.size() == base.size() || path[base.size()] == '/');
}

} // namespace

bool filesystem_counts(std::string_view fstype, std::string_view mount) {
    if (fstype.empty()) return false;
    // Memory and image filesystems count where users put their own: a
    // tmpfs of /run or a snap's squashfs is no disk of theirs.
    if (fstype == "tmpfs" || fstype == "squashfs" || fstype == "erofs") {
        return under(mount, "/mnt") || under(mount, "/media") || under(mount, "/home");
    }
    return mnt_fstype_is_pseudofs(std::string(fstype).c_str()) == 0;
}

} // namespace vm
