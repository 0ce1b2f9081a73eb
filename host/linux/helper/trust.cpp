#include "host/linux/helper/trust.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vm::host {

namespace {

bool trusted_owner(uid_t uid) { return uid == geteuid() || uid == 0; }

// Writable by anybody but the user and root: by everyone, by a group that
// is not the user's own (nor root's), or by an owner who is somebody else.
bool writable_by_others(const struct stat& st) {
    if ((st.st_mode & S_IWOTH) != 0) return true;
    if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != getegid() && st.st_gid != 0) return true;
    return (st.st_mode & S_IWUSR) != 0 && !trusted_owner(st.st_uid);
}

} // namespace

std::string file_distrust(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (!trusted_owner(st.st_uid)) return "owned by another user";
    if (writable_by_others(st)) return "writable by others";
    return {};
}

std::string folder_distrust(const std::string& dir) {
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0) return std::string("its folder cannot be checked: ") + std::strerror(errno);
    if (!trusted_owner(st.st_uid)) return "its folder belongs to another user";
    if (writable_by_others(st)) return "its folder is writable by others";
    return {};
}

std::string store_distrust(const struct stat& st, bool other_links) {
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_uid != geteuid()) return "owned by another user";
    if (other_links && st.st_nlink != 1) return "a file with other links";
    return {};
}

} // namespace vm::host
