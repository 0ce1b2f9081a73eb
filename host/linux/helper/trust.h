// Which files the program may use when someone else could have put them
// there: whoever runs it (root, often, for a disk tool) must never run,
// read or write through a file that another user controls.
//
// Anyone but the user and root who can write a file or folder, by any
// means, controls it: the mode bits of others, a group with other members
// than the user, or an entry of its POSIX ACL for another user or for
// such a group.
#pragma once

#include <sys/stat.h>

#include <string>

namespace vm::host {

// Why a configuration, help file or companion with this status may not be
// used; empty when it may: a regular file, owned by the user running the
// program or by root, that nobody else can write. path (or fd, when >= 0)
// is where its ACL is read.
std::string file_distrust(const struct stat& st, const std::string& path, int fd = -1);
// The same for the folder it is found in: owned by the user or root, and
// nobody else can write in it (a sticky folder that everyone can write,
// such as /tmp, counts as writable by others). Empty when it is trusted.
std::string folder_distrust(const std::string& dir);
// Why a folder of the user's own (the cache, state or runtime folder an
// XDG variable names) may not be used: not a folder (a link counts as
// none), not the user's, or writable by others. Empty when it may.
std::string own_folder_distrust(const std::string& dir);
// The folder an XDG variable names (xdg) when it is absolute and passes
// own_folder_distrust; else home_default under the home, when the home is
// the user's own (root with another user's HOME gets none); else "".
std::string user_folder(const std::string& xdg, const std::string& home, const char* home_default);

// Why a file the program writes to may not be written (empty when it may):
// a regular file of the user with no other link. other_links false: a
// file with other links is fine (one that is replaced whole, not written
// through).
std::string store_distrust(const struct stat& st, bool other_links = true);

// Whether anybody but the user and root belongs to the group (its members,
// and the users whose own group it is). A group that is not known counts
// as shared, unless it is the user's own.
bool group_shared(gid_t gid);

} // namespace vm::host
