// The few calls of the history on the system's files, one implementation
// for each host's system (files_posix.cpp, files_win32.cpp). Paths are
// the host's own: bytes on Linux, UTF-8 on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vm::history {

// Where a name begins in a path.
#ifdef _WIN32
inline constexpr const char* kPathSeparators = "\\/";
#else
inline constexpr const char* kPathSeparators = "/";
#endif

// Which threads use SQLite: in the Linux host, the one thread of a helper
// process; in the Windows host, the worker threads of the drives, each
// with connections of its own.
#ifdef _WIN32
inline constexpr bool kOneThreadUsesSqlite = false;
#else
inline constexpr bool kOneThreadUsesSqlite = true;
#endif

// A file as the journal's mark knows it: which file (device and inode,
// or volume and file index), how long, and when it was last written.
struct FileFacts {
    bool exists = false;
    long long dev = 0, ino = 0, size = 0;
    long long modified_ms = 0; // since 1970, UTC
};
// 0 (a missing file too: exists false), or an errno value.
int file_facts(const std::string& path, FileFacts& out);
bool file_exists(const std::string& path);

// A file opened for reading at offsets, shared with writers and renames;
// closed by its destructor.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();
    // 0, or an errno value.
    int open(const std::string& path);
    // Its length now, or -1.
    long long size() const;
    // Bytes read at offset (0 at the end), or -1 with the errno value in error.
    long read_at(long long offset, void* buffer, std::size_t n, int& error) const;

private:
    std::intptr_t handle_ = -1;
};

// An exclusive lock on a file (made where missing), waited for, and held
// until the destructor; none when the file cannot be opened.
class ExclusiveLock {
public:
    explicit ExclusiveLock(const std::string& path);
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
    ~ExclusiveLock();

private:
    std::intptr_t handle_ = -1;
};

// from renamed to to, replacing a file there: 0, or an errno value
// (ENOENT when from is missing).
int rename_replacing(const std::string& from, const std::string& to);
void remove_file(const std::string& path);
// Whether path is a link (a reparse point), which the database is never
// opened through. SQLite refuses one itself on Linux (SQLITE_OPEN_NOFOLLOW).
bool is_link(const std::string& path);
void sleep_ms(int ms);

} // namespace vm::history
