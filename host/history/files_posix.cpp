/*
 * Answers the history's file calls with POSIX ones, turning failures into errno values where the
 * caller is given a result. ReadOnlyFile and ExclusiveLock each own one descriptor, with -1 for
 * none, and close it in their destructors. ReadOnlyFile must be opened before its size or bytes
 * are asked for.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/history/history_files.h"

namespace vm::history {

int file_facts(const std::string& path, FileFacts& out) {
    out = FileFacts{};
    struct stat st{};
    // A missing file is an answer, not a failure: 0, with exists left false.
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    out.exists = true;
    out.dev = static_cast<long long>(st.st_dev);
    out.ino = static_cast<long long>(st.st_ino);
    out.size = static_cast<long long>(st.st_size);
    out.modified_ms = static_cast<long long>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return 0;
}

bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

ReadOnlyFile::~ReadOnlyFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

int ReadOnlyFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    handle_ = fd;
    return 0;
}

long long ReadOnlyFile::size() const {
    struct stat st{};
    return ::fstat(static_cast<int>(handle_), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

long ReadOnlyFile::read_at(long long offset, void* buffer, std::size_t n, int& error) const {
    for (;;) {
        // pread takes the offset with the call, so reads neither use nor move a file position.
        const ssize_t got = ::pread(static_cast<int>(handle_), buffer, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        return static_cast<long>(got);
    }
}

ExclusiveLock::ExclusiveLock(const std::string& path) {
    // With O_CLOEXEC a program started by exec does not inherit the descriptor, which would keep
    // the lock held after the destructor.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // A signal can interrupt the wait, which is then begun again.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    handle_ = fd;
}

ExclusiveLock::~ExclusiveLock() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

int rename_replacing(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

bool is_link(const std::string&) { return false; }

void sleep_ms(int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); }

} // namespace vm::history
