#include "host/linux/helper/file_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "host/linux/helper/paths.h"
#include "host/linux/helper/trust.h"
#include "host/linux/helper/wire.h"

namespace vm::host {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // 0, or the errno of a close that failed (data that never arrived).
    int close() {
        const int fd = fd_;
        fd_ = -1;
        if (fd < 0) return 0;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

int write_text(int fd, const std::string& data) { return write_all(fd, data.data(), data.size()); }

} // namespace

namespace {

// A file to read: only a regular one (a FIFO or a device would hang or
// never end) that the user can trust, in a folder the user can trust.
int open_to_read(const std::string& path, Fd& fd, struct stat& st, std::string& why) {
    // Not blocking: a FIFO would wait for a writer in open() for ever.
    fd.reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    if (fstat(fd.get(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    why = file_distrust(st, path, fd.get());
    if (why.empty()) why = folder_distrust(folder_of(path));
    return why.empty() ? 0 : EPERM;
}

} // namespace

int read_whole_file(const std::string& path, std::size_t cap, std::string& data, std::string& why) {
    data.clear();
    Fd fd(-1);
    struct stat st{};
    if (const int e = open_to_read(path, fd, st, why); e != 0) return e;
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > cap) return EFBIG;
    data.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == data.size()) {
            // Grown since: read on, up to the cap.
            if (data.size() > cap) return EFBIG;
            data.resize(std::min(cap + 1, data.size() * 2));
        }
        const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > cap) return EFBIG;
    data.resize(got);
    return 0;
}

int read_file_part(const std::string& path, long long offset, std::size_t length, std::string& data,
                   long long& size, std::string& why) {
    data.clear();
    Fd fd(-1);
    struct stat st{};
    if (const int e = open_to_read(path, fd, st, why); e != 0) return e;
    size = st.st_size;
    if (offset < 0 || offset >= st.st_size || length == 0) return 0;
    data.resize(std::min<std::size_t>(length, static_cast<std::size_t>(st.st_size - offset)));
    std::size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = pread(fd.get(), data.data() + got, data.size() - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    return 0;
}

namespace {
// What lies in a folder we may not write (an installed copy's, with root's
// store in it) is no store of ours: the caller may store elsewhere. In a
// folder we may write, something planted in the way fails the store.
int distrust_error(const std::string& path) { return access(folder_of(path).c_str(), W_OK) == 0 ? EPERM : EACCES; }
} // namespace

namespace {

long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The lock, waited for until until_ms: another store at the same time
// takes a moment, and one that holds it longer is named, not waited out.
int lock_until(int fd, long long until_ms, std::string& why) {
    long long pause_us = 1000;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        if (now_ms() >= until_ms) {
            why = "locked by another process";
            return EBUSY;
        }
        timespec t{0, static_cast<long>(pause_us * 1000)};
        nanosleep(&t, nullptr);
        pause_us = std::min(pause_us * 2, 20'000LL);
    }
}

// A file of the store, opened for appending and locked: never through a
// link, never waiting for a FIFO's reader, only a regular file of the
// user's with one link, created (0644) when missing.
int open_for_store(const std::string& path, long long lock_until_ms, Fd& fd, off_t& before, std::string& why) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int raw = open(path.c_str(), kFlags);
    if (raw < 0 && errno == ENOENT) {
        raw = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
        if (raw < 0 && errno == EEXIST) raw = open(path.c_str(), kFlags); // another store made it meanwhile
    }
    if (raw < 0) {
        const int e = errno;
        struct stat st{};
        // What is there instead of a file says why.
        if ((e == ELOOP || e == ENXIO || e == EEXIST) && lstat(path.c_str(), &st) == 0) {
            why = store_distrust(st);
            if (!why.empty()) return distrust_error(path);
        }
        return e;
    }
    fd.reset(raw);
    struct stat st{};
    if (fstat(fd.get(), &st) != 0) return errno;
    why = store_distrust(st);
    if (!why.empty()) return distrust_error(path);
    // The size is taken once the file is ours, so a roll-back never cuts
    // what another store wrote.
    if (const int e = lock_until(fd.get(), lock_until_ms, why); e != 0) return e;
    if (fstat(fd.get(), &st) != 0) return errno;
    before = st.st_size;
    return 0;
}

} // namespace

int append_all(const std::vector<std::pair<std::string, std::string>>& pieces, int lock_wait_ms, std::string& why,
               std::string& failed) {
    // Locked in the order given (every store gives the same order), all
    // written, or every file cut back to where it was. Not synced: the
    // disk's confirmation cost as much as the rest of a batch run, and the
    // history database beside these files is not synced per commit either;
    // a power cut can lose the last store, never an earlier one.
    const long long until = now_ms() + lock_wait_ms;
    std::vector<Fd> fds;
    std::vector<off_t> before(pieces.size(), 0);
    fds.reserve(pieces.size());
    int e = 0;
    for (std::size_t i = 0; i < pieces.size() && e == 0; ++i) {
        fds.emplace_back(-1);
        e = open_for_store(pieces[i].first, until, fds.back(), before[i], why);
        if (e != 0) {
            fds.pop_back();
            failed = pieces[i].first;
        }
    }
    for (std::size_t i = 0; i < fds.size() && e == 0; ++i) {
        e = write_text(fds[i].get(), pieces[i].second);
        if (e != 0) failed = pieces[i].first;
    }
    // A network or FUSE filesystem may report a failed write only as the
    // file is closed: each is closed through a copy, which keeps the file
    // (and its lock) for the roll-back.
    std::vector<Fd> kept;
    for (std::size_t i = 0; i < fds.size() && e == 0; ++i) {
        // Without a descriptor to spare, closed as it is (no roll-back of
        // an error that only the close reports).
        kept.emplace_back(dup(fds[i].get()));
        if (const int c = fds[i].close(); c != 0 && e == 0) {
            e = c;
            failed = pieces[i].first;
        }
    }
    if (e != 0) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
            const int fd = i < kept.size() && kept[i].get() >= 0 ? kept[i].get() : fds[i].get();
            if (fd >= 0 && ftruncate(fd, before[i]) != 0) {
                // Nothing more to do: the error says the store failed.
            }
        }
        return e;
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (const int c = kept[i].close(); c != 0 && e == 0) {
            e = c;
            failed = pieces[i].first;
        }
    }
    return e;
}

int replace_whole(const std::string& path, const std::string& data, std::string& why, bool sync) {
    struct stat st{};
    // A new file is readable by all (a node_exporter running as its own
    // user reads it), whatever the umask; a replaced one keeps its mode.
    mode_t mode = 0644;
    if (lstat(path.c_str(), &st) == 0) {
        // Renamed over, a second link would simply lose the new content.
        why = store_distrust(st, false);
        if (!why.empty()) return EPERM;
        mode = st.st_mode & 07777;
    }
    // A name nobody can foresee, made only if it is new: links planted
    // for a name that can be guessed would make every run fail.
    std::string tmp = path + ".XXXXXX";
    Fd fd(mkostemp(tmp.data(), O_CLOEXEC));
    if (fd.get() < 0) return errno;
    int e = fchmod(fd.get(), mode) == 0 ? 0 : errno;
    if (e == 0) e = write_text(fd.get(), data);
    if (e == 0 && sync && fsync(fd.get()) != 0) e = errno;
    const int c = fd.close();
    if (e == 0) e = c;
    if (e == 0 && rename(tmp.c_str(), path.c_str()) != 0) e = errno;
    if (e != 0) unlink(tmp.c_str());
    return e;
}

int make_directories(const std::string& p) {
    for (std::size_t i = 1; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '/') continue;
        const std::string part = p.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat st{};
    if (stat(p.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

} // namespace vm::host
