// Which files the program may use when someone else could have put them
// there: whoever runs it (root, often, for a disk tool) must never run,
// read or write through a file that another user controls.
#pragma once

#include <sys/stat.h>

#include <string>

namespace vm::host {

// Why a configuration, help file or companion with this status may not be
// used; empty when it may: a regular file, owned by the user running the
// program or by root, that nobody else can write.
std::string file_distrust(const struct stat& st);
// The same for the folder it is found in: owned by the user or root, and
// nobody else can write in it (a sticky folder that everyone can write,
// such as /tmp, counts as writable by others). Empty when it is trusted.
std::string folder_distrust(const std::string& dir);
// Why a file the program writes to may not be written (empty when it may):
// a regular file of the user with no other link. other_links false: a
// file with other links is fine (one that is replaced whole, not written
// through).
std::string store_distrust(const struct stat& st, bool other_links = true);

} // namespace vm::host
