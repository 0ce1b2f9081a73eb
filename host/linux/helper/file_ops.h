// The file operations of a helper: a file to read is read whole (the
// program serves it from memory); a store is one append under a lock, all
// of it or nothing; a file replaced is written beside it and renamed over
// it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vm::host {

// The most of a configuration or help file that is read; a larger file is
// refused by its size before a byte of it is read.
inline constexpr std::size_t kFileCap = 4u << 20;
// What a larger file is read by at a time.
inline constexpr std::size_t kFileWindow = 1u << 20;

// Each returns 0 or an errno value.

// A file that someone else controls is refused with EPERM, and why says why.

// The whole file at path into data. Only a regular file is read (a FIFO or
// a device would hang or never end), and only one the user can trust
// (host/trust.h), found in a folder the user can trust.
int read_whole_file(const std::string& path, std::size_t cap, std::string& data, std::string& why);
// Up to length bytes of the file at path from offset, under the same rules,
// and the file's size: for a file too large to hold (the sample log).
int read_file_part(const std::string& path, long long offset, std::size_t length, std::string& data,
                   long long& size, std::string& why);
// Appends each piece (path, data) as one store: every file locked (in the
// order given) and written, or each cut back to its size
// before the store. Never through a link: only a regular file of the
// user's with one link, created (0644) when missing. why says what was
// found in the way of a file refused with EPERM or EACCES. A lock that
// another process holds for lock_wait_ms is EBUSY ("locked by another
// process"), and nothing is written. failed names the file that failed.
int append_all(const std::vector<std::pair<std::string, std::string>>& pieces, int lock_wait_ms, std::string& why,
               std::string& failed);
// Writes data to a new file beside path (a name mkstemp makes) and
// renames it over path, which
// must be missing or a regular file of the user's. sync: on the disk before
// the rename (a cache need not be).
int replace_whole(const std::string& path, const std::string& data, std::string& why, bool sync = true);
// The directory and its missing parents, new ones with mode 0700.
int make_directories(const std::string& path);

} // namespace vm::host
