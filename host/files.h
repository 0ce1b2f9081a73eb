// Files of the program on the host. What touches a filesystem runs in a
// helper (see guard.h): a file to read is read there whole and served from
// memory afterwards; a store is one append under a lock, all of it or
// nothing; a file replaced is written beside it and renamed over it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace vm::host {

// The most of a configuration or help file that is read; a larger file is
// refused by its size before a byte of it is read.
inline constexpr std::size_t kFileCap = 4u << 20;
// What a larger file is read by at a time.
inline constexpr std::size_t kFileWindow = 1u << 20;

// --- the helper's side -----------------------------------------------------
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
// Appends data as one piece under an exclusive lock: the size before is
// taken under the lock, and a write that fails cuts the file back to it.
// Never through a link: only a regular file of the user's with one link,
// created (0644) when missing.
// later: the answer comes once the data is written, and the sync (with
// the cut on failure) follows it, under the same lock.
int append_whole(const std::string& path, const std::string& data, std::string& why, bool later = false);
// Writes data to a new file beside path and renames it over path, which
// must be missing or a regular file of the user's. sync: on the disk before
// the rename (a cache need not be).
int replace_whole(const std::string& path, const std::string& data, std::string& why, bool sync = true);
// The directory and its missing parents, new ones with mode 0700.
int make_directories(const std::string& path);

// --- the program's side ----------------------------------------------------

// Files held in memory under small integer handles; a file too large to
// hold is read a window at a time through fetch.
class MemoryFiles {
public:
    // Fills window with the part of path from offset; false when it cannot.
    using Fetch = std::function<bool(const std::string& path, long long offset, std::string& window)>;
    int add(std::string data, bool writable);
    int add_windowed(std::string path, long long size, Fetch fetch);
    bool has(int handle) const { return files_.contains(handle); }
    long read(int handle, void* buffer, std::size_t size);
    long write(int handle, const void* data, std::size_t size);
    long long seek(int handle, long long offset);
    long long size(int handle) const;
    int truncate(int handle, long long size);
    // Takes the file out; its data (what was written, for a writable one).
    bool remove(int handle, std::string& data, bool& writable);

private:
    struct File {
        std::string data; // the whole file, or the window at window_start
        std::size_t pos = 0;
        bool writable = false;
        bool windowed = false;
        std::string path;
        long long file_size = 0;
        long long window_start = 0;
        Fetch fetch;
    };
    std::map<int, File> files_;
    int next_ = 3;
};

} // namespace vm::host
