#include "host/linux/helper/trust.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

namespace vm::host {

namespace {

bool trusted_owner(uid_t uid) { return uid == geteuid() || uid == 0; }

// The user and group databases as /etc keeps them, read once per helper
// (the program is linked statically: no name service modules).
struct Account {
    std::string name;
    unsigned id = 0, gid = 0;
    std::vector<std::string> members; // of a group
};

std::vector<std::string> split(std::string_view line, char sep) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t cut = line.find(sep, at);
        out.emplace_back(line.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at));
        if (cut == std::string_view::npos) return out;
        at = cut + 1;
    }
}

// false when the file cannot be read.
bool read_accounts(const char* path, bool groups, std::vector<Account>& out) {
    std::FILE* f = std::fopen(path, "re");
    if (f == nullptr) return false;
    char* line = nullptr;
    std::size_t room = 0;
    ssize_t n = 0;
    while ((n = getline(&line, &room, f)) > 0) {
        std::string_view text(line, static_cast<std::size_t>(n));
        if (text.ends_with('\n')) text.remove_suffix(1);
        const std::vector<std::string> f4 = split(text, ':');
        if (f4.size() < 4 || f4[0].empty()) continue;
        Account a;
        a.name = f4[0];
        a.id = static_cast<unsigned>(std::strtoul(f4[2].c_str(), nullptr, 10));
        if (groups) {
            if (!f4[3].empty()) a.members = split(f4[3], ',');
        } else {
            a.gid = static_cast<unsigned>(std::strtoul(f4[3].c_str(), nullptr, 10));
        }
        out.push_back(std::move(a));
    }
    std::free(line);
    std::fclose(f);
    return true;
}

struct Accounts {
    bool users_read = false, groups_read = false;
    std::vector<Account> users, groups;
};

const Accounts& accounts() {
    static const Accounts a = [] {
        Accounts x;
        x.users_read = read_accounts("/etc/passwd", false, x.users);
        x.groups_read = read_accounts("/etc/group", true, x.groups);
        return x;
    }();
    return a;
}

std::string name_of_user(uid_t uid) {
    for (const Account& u : accounts().users) {
        if (u.id == uid) return u.name;
    }
    return "uid " + std::to_string(uid);
}

std::string name_of_group(gid_t gid) {
    for (const Account& g : accounts().groups) {
        if (g.id == gid) return g.name;
    }
    return "gid " + std::to_string(gid);
}

bool shared_now(gid_t gid) {
    const Accounts& a = accounts();
    // Not known: somebody else may be in it, unless it is the user's own.
    if (!a.users_read || !a.groups_read) return gid != getegid();
    const uid_t me = geteuid();
    const std::string my_name = name_of_user(me);
    const Account* group = nullptr;
    for (const Account& g : a.groups) {
        if (g.id == gid) group = &g;
    }
    if (group == nullptr && gid != getegid()) return true;
    if (group != nullptr) {
        for (const std::string& m : group->members) {
            if (!m.empty() && m != my_name && m != "root") return true;
        }
    }
    // Those whose own group it is are members without being listed.
    for (const Account& u : a.users) {
        if (u.gid == gid && u.id != me && u.id != 0) return true;
    }
    return false;
}

// A POSIX ACL as the kernel keeps it in system.posix_acl_access: a version
// (2), then entries of a tag, permissions and an id, little-endian.
constexpr std::uint16_t kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10;
constexpr std::uint16_t kWrite = 0x02;

struct AclEntry {
    std::uint16_t tag = 0, perm = 0;
    std::uint32_t id = 0;
};

std::uint32_t little(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// false when there is none (or it cannot be read: the mode bits then say
// all there is).
bool read_acl(const std::string& path, int fd, std::vector<AclEntry>& out) {
    unsigned char buf[4096];
    const char* name = "system.posix_acl_access";
    const ssize_t n = fd >= 0 ? fgetxattr(fd, name, buf, sizeof buf) : getxattr(path.c_str(), name, buf, sizeof buf);
    if (n < 4 || little(buf, 4) != 2 || (n - 4) % 8 != 0) return false;
    for (ssize_t at = 4; at < n; at += 8) {
        out.push_back(AclEntry{static_cast<std::uint16_t>(little(buf + at, 2)), static_cast<std::uint16_t>(little(buf + at + 2, 2)),
                               little(buf + at + 4, 4)});
    }
    return true;
}

// Who but the user and root can write it; empty for nobody.
std::string other_writers(const struct stat& st, const std::string& path, int fd) {
    if ((st.st_mode & S_IWOTH) != 0) return "writable by others";
    if ((st.st_mode & S_IWUSR) != 0 && !trusted_owner(st.st_uid)) return "writable by others (its owner)";
    const auto by_group = [](gid_t g) { return "writable by others (group " + name_of_group(g) + " has other members)"; };
    std::vector<AclEntry> acl;
    if (!read_acl(path, fd, acl)) {
        if ((st.st_mode & S_IWGRP) != 0 && group_shared(st.st_gid)) return by_group(st.st_gid);
        return {};
    }
    // With an ACL the mode's group bits are its mask; the owning group's
    // own entry and the named ones are limited by it.
    std::uint16_t mask = 0x07;
    for (const AclEntry& e : acl) {
        if (e.tag == kMask) mask = e.perm;
    }
    for (const AclEntry& e : acl) {
        if ((e.perm & mask & kWrite) == 0) continue;
        if (e.tag == kUser && !trusted_owner(e.id)) return "writable by others (an ACL entry for " + name_of_user(e.id) + ")";
        if (e.tag == kGroup && group_shared(e.id)) return by_group(e.id) + " through an ACL entry";
        if (e.tag == kGroupObj && group_shared(st.st_gid)) return by_group(st.st_gid);
    }
    return {};
}

} // namespace

bool group_shared(gid_t gid) {
    // The group database is read once per group in a helper's life.
    static std::map<gid_t, bool> known;
    const auto it = known.find(gid);
    if (it != known.end()) return it->second;
    return known[gid] = shared_now(gid);
}

std::string file_distrust(const struct stat& st, const std::string& path, int fd) {
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (!trusted_owner(st.st_uid)) return "owned by another user";
    return other_writers(st, path, fd);
}

std::string folder_distrust(const std::string& dir) {
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0) return std::string("its folder cannot be checked: ") + std::strerror(errno);
    if (!trusted_owner(st.st_uid)) return "its folder belongs to another user";
    const std::string writers = other_writers(st, dir, -1);
    return writers.empty() ? std::string() : "its folder is " + writers;
}

std::string own_folder_distrust(const std::string& dir) {
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "not a folder";
    if (st.st_uid != geteuid()) return "not the user's own";
    return other_writers(st, dir, -1);
}

std::string user_folder(const std::string& xdg, const std::string& home, const char* home_default) {
    if (!xdg.empty() && xdg[0] == '/' && own_folder_distrust(xdg).empty()) return xdg;
    if (home.empty() || home[0] != '/' || own_folder_distrust(home) != "" ) return {};
    return home + (home.back() == '/' ? "" : "/") + home_default;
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
