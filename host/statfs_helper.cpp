/*
 * Moves calls that may hang in the kernel into forked processes, so that the program can wait up
 * to a deadline and then walk away. run_in_helper forks for a single job, GuardHelper keeps one
 * child that serves requests over a socket pair, and StatfsBatch forks a child with a thread per
 * drive and collects fixed-size records from a pipe. The first two frame an answer as errno,
 * length and data; the batch needs no frame. A child that cannot be reaped at once goes on a
 * shared list, which later calls work through without blocking.
 */
#include "host/statfs_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace vm::host {

// Picks out the errors of a device or server that does not answer at present. Others, such as
// ENOENT or EACCES, give false, and so does 0.
bool errno_means_not_ready(int error) {
    switch (error) {
    case EIO:
    case ENOTCONN:
    case ESTALE:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOMEDIUM:
    case EREMOTEIO:
    case ENXIO:
    case ENODEV:
    case EAGAIN:
    case EDEADLK:
    case ENOLINK:
    case ECOMM:
        return true;
    default:
        return false;
    }
}

// Unaffected by changes to the wall clock, so deadlines made from it hold. 5 s and 250000000 ns
// give 5250.
long long monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// Children that have finished or been killed but were not yet reaped when last looked at. A pid
// stays here until waitpid has collected it, so the kernel cannot give the number to another
// process meanwhile.
std::vector<pid_t>& abandoned() {
    static std::vector<pid_t> pids;
    return pids;
}

// The helper's side: out of the terminal's process group (Ctrl-C is for
// the program, not for a helper stuck in the kernel), default signal
// handling (the program's handlers restore the terminal), standard streams
// on /dev/null (a helper that outlives the program must not keep a pipe
// of the caller open), and no descriptor but its answer pipe.
void become_helper(int answer_fd) {
    setpgid(0, 0);
    // The signals a program of ours may catch (the terminal's handlers).
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT, SIGPIPE, SIGALRM, SIGUSR1,
                        SIGUSR2, SIGCHLD, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        signal(s, SIG_DFL);
    }
    // A signal mask is inherited across fork; without this, signals the program had blocked would
    // stay blocked in the helper.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Out of the way first: with a standard stream closed, the pipe may
    // have been given descriptor 0, 1 or 2.
    const int answer = fcntl(answer_fd, F_DUPFD, 10);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
    }
    // The helpers' code reads and writes descriptor 3 by number. The next line closes the rest,
    // including the copy made above and any inherited end of the parent's side, so that end of
    // file is seen when a process goes away.
    dup2(answer >= 0 ? answer : answer_fd, 3);
    close_range(4, ~0U, 0);
}

// A write may take only part of the data, hence the loop. It runs in helpers, where SIGPIPE has
// its default action: a reader that has gone ends the helper here.
bool write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Close-on-exec keeps the ends out of programs started by exec, which would otherwise hold the
// pipe open.
int make_pipe(int fds[2]) { return pipe2(fds, O_CLOEXEC); }

// Waits until fd is readable or the deadline passes; false on timeout.
bool wait_readable(int fd, long long deadline_ms) {
    for (;;) {
        // Worked out anew each round, so an interrupted poll does not lengthen the wait. The cap
        // of 1 << 30 below keeps the value within poll's int.
        const long long left = deadline_ms - monotonic_ms();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        // Also true when the other end has closed; the read that follows then returns 0 and tells
        // the caller.
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

} // namespace

void reap_abandoned_helpers() {
    auto& pids = abandoned();
    std::erase_if(pids, [](pid_t pid) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        // waitpid gives 0 for a child still running, which stays on the list. ECHILD means there
        // is no such child left to wait for, so its pid is dropped.
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

void abandon_helper(pid_t pid) {
    // Zero and negative values address whole process groups in kill, so they must not get past
    // this line.
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    int status = 0;
    // No blocking wait: a process stuck in the kernel may not die of SIGKILL until its call
    // returns, and waiting would hang the program with it.
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    abandoned().push_back(pid);
}

std::size_t abandoned_helper_count() {
    reap_abandoned_helpers();
    return abandoned().size();
}

HelperAnswer run_in_helper(int timeout_ms, const std::function<int(std::string& data)>& work) {
    reap_abandoned_helpers();
    HelperAnswer answer;
    // Taken before the fork, so the time spent starting the helper counts against the timeout.
    const long long deadline = monotonic_ms() + timeout_ms;
    int fds[2];
    if (make_pipe(fds) != 0) return answer;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return answer;
    }
    if (pid == 0) {
        become_helper(fds[1]);
        std::string data;
        const std::int32_t err = work(data);
        const auto len = static_cast<std::uint32_t>(data.size());
        // Eight bytes of header: errno in bytes 0 to 3, the data's length in 4 to 7. Data "abc"
        // makes a message of 11 bytes. Both ends are the same program, so native byte order will
        // do.
        std::string msg(8, '\0');
        std::memcpy(msg.data(), &err, 4);
        std::memcpy(msg.data() + 4, &len, 4);
        msg += data;
        write_all(3, msg.data(), msg.size());
        // _exit skips the exit handlers and the flushing of stdio buffers, both of which the child
        // has as copies of the program's.
        _exit(0);
    }
    // While the parent held this end open too, read would not report end of file after the
    // helper's death.
    close(fds[1]);
    std::string got;
    bool complete = false;
    for (;;) {
        if (got.size() >= 8) {
            std::uint32_t len = 0;
            std::memcpy(&len, got.data() + 4, 4);
            // Checked before waiting, so a whole answer is not lost to a deadline that passes just
            // then. With a length of 3 it is whole at 11 bytes.
            if (got.size() >= 8 + std::size_t{len}) {
                complete = true;
                break;
            }
        }
        if (!wait_readable(fds[0], deadline)) {
            answer.status = HelperAnswer::Status::timeout;
            break;
        }
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // died without a whole answer
        got.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (complete) {
        std::int32_t err = 0;
        std::uint32_t len = 0;
        std::memcpy(&err, got.data(), 4);
        std::memcpy(&len, got.data() + 4, 4);
        answer.status = HelperAnswer::Status::done;
        answer.error = err;
        answer.data = got.substr(8, len);
        // The helper is ending by itself; reap it if it already has.
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) abandoned().push_back(pid);
    } else {
        abandon_helper(pid);
    }
    return answer;
}

// --- the helper that stays ----------------------------------------------------

std::string pack_fields(const std::vector<std::string>& fields) {
    std::string out;
    for (const auto& f : fields) {
        // The length in front lets a field hold any bytes, zeros included. {"read", "/a"} packs
        // into 4 + 4 + 4 + 2 = 14 bytes.
        const auto len = static_cast<std::uint32_t>(f.size());
        out.append(reinterpret_cast<const char*>(&len), 4);
        out += f;
    }
    return out;
}

std::vector<std::string> unpack_fields(const std::string& packed) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i + 4 <= packed.size()) {
        std::uint32_t len = 0;
        std::memcpy(&len, packed.data() + i, 4);
        i += 4;
        // i is at most the size here, so the subtraction cannot wrap, whereas i + len might. A
        // field cut short ends the parse, and the fields before it are kept.
        if (len > packed.size() - i) break;
        out.push_back(packed.substr(i, len));
        i += len;
    }
    return out;
}

namespace {

// False also at end of file, even partway through; the helper takes that as the program having
// gone.
bool read_exact(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool send_all(int fd, const std::string& msg) {
    std::size_t done = 0;
    while (done < msg.size()) {
        // This side runs in the program: MSG_NOSIGNAL turns a dead helper into a failed send
        // instead of a SIGPIPE.
        const ssize_t n = send(fd, msg.data() + done, msg.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool GuardHelper::start() {
    reap_abandoned_helpers();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(sv[0]);
        close(sv[1]);
        return false;
    }
    if (pid == 0) {
        // Also closes the child's copy of sv[0]. If it stayed open, the helper would hold its own
        // peer alive and not notice the program's end.
        become_helper(sv[1]);
        // One request after the other until the program goes away.
        for (;;) {
            std::uint32_t len = 0;
            if (!read_exact(3, &len, 4)) _exit(0);
            std::string request(len, '\0');
            if (len > 0 && !read_exact(3, request.data(), len)) _exit(0);
            std::string data;
            const std::int32_t err = handler_(request, data);
            const auto dlen = static_cast<std::uint32_t>(data.size());
            std::string msg(8, '\0');
            std::memcpy(msg.data(), &err, 4);
            std::memcpy(msg.data() + 4, &dlen, 4);
            msg += data;
            if (!write_all(3, msg.data(), msg.size())) _exit(0);
        }
    }
    close(sv[1]);
    pid_ = pid;
    fd_ = sv[0];
    return true;
}

// May be called twice, since both members are reset to -1. A pid_ of -1 is also what makes the
// next call start a new helper.
void GuardHelper::drop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (pid_ > 0) abandon_helper(pid_);
    pid_ = -1;
}

HelperAnswer GuardHelper::call(int timeout_ms, const std::string& request) {
    // One deadline for both attempts, so replacing a helper does not extend the caller's wait.
    const long long deadline = monotonic_ms() + timeout_ms;
    HelperAnswer answer;
    // A helper that has gone (killed from outside) is replaced once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (pid_ < 0 && !start()) return answer;
        const auto len = static_cast<std::uint32_t>(request.size());
        std::string msg(reinterpret_cast<const char*>(&len), 4);
        msg += request;
        if (!send_all(fd_, msg)) {
            drop();
            continue;
        }
        // Empty for each attempt, so bytes of a helper that died cannot mix with the answer of its
        // successor. The same request is sent again, even if the first helper died partway through
        // it.
        std::string got;
        for (;;) {
            if (got.size() >= 8) {
                std::uint32_t dlen = 0;
                std::memcpy(&dlen, got.data() + 4, 4);
                if (got.size() >= 8 + std::size_t{dlen}) {
                    std::int32_t err = 0;
                    std::memcpy(&err, got.data(), 4);
                    answer.status = HelperAnswer::Status::done;
                    answer.error = err;
                    answer.data = got.substr(8, dlen);
                    return answer;
                }
            }
            if (!wait_readable(fd_, deadline)) {
                // The helper has to go: its late answer would otherwise be read as the answer to
                // the next request.
                drop();
                answer.status = HelperAnswer::Status::timeout;
                return answer;
            }
            char buf[4096];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        drop(); // died while answering
    }
    answer.status = HelperAnswer::Status::lost;
    return answer;
}

// --- the survey's batch ------------------------------------------------------

namespace {

// Sent as raw bytes: two 4-byte and seven 8-byte fields, 64 bytes with no padding between them.
struct Record {
    std::int32_t drive;
    std::int32_t error;
    std::uint64_t frsize;
    std::uint64_t blocks;
    std::uint64_t bfree;
    std::uint64_t bavail;
    std::uint64_t files;
    std::uint64_t ffree;
    std::uint64_t flags;
};
// The drive threads write to one pipe at the same time; up to PIPE_BUF bytes, a write is not mixed
// with others.
static_assert(sizeof(Record) <= PIPE_BUF, "records must be written atomically");

struct Query {
    int drive;
    const char* path;
};

void answer_query(const Query& q) {
    Record r{};
    r.drive = q.drive;
    struct statvfs st{};
    if (statvfs(q.path, &st) == 0) {
        // Block counts are in units of f_frsize; where a filesystem leaves that at 0, f_bsize
        // stands in for it.
        r.frsize = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
        r.blocks = st.f_blocks;
        r.bfree = st.f_bfree;
        r.bavail = st.f_bavail;
        r.files = st.f_files;
        r.ffree = st.f_ffree;
        r.flags = st.f_flag;
    } else {
        r.error = errno;
    }
    write_all(3, &r, sizeof r);
}

void* query_thread(void* arg) {
    answer_query(*static_cast<const Query*>(arg));
    return nullptr;
}

} // namespace

StatfsBatch::~StatfsBatch() { finish(); }

void StatfsBatch::start(const std::vector<std::pair<int, std::string>>& drives, int timeout_ms) {
    // Ends an earlier batch first, so its helper and pipe are not left behind when the members are
    // overwritten.
    finish();
    reap_abandoned_helpers();
    slot_.fill(Slot::none);
    answer_.fill(StatfsAnswer{});
    partial_.clear();
    eof_ = false;
    start_ms_ = monotonic_ms();
    deadline_ms_ = start_ms_ + timeout_ms;
    for (const auto& [d, path] : drives) {
        // A number outside 1 to 26 gets no slot; its query still runs, and read_available discards
        // the record.
        if (d >= 1 && d <= 26) slot_[static_cast<std::size_t>(d)] = Slot::waiting;
    }
    int fds[2];
    if (make_pipe(fds) != 0) {
        // Makes take report the waiting drives as lost at once instead of sitting out the
        // deadline.
        eof_ = true;
        return;
    }
    // Everything the helper needs is laid out before the fork: it only
    // starts threads and calls statvfs.
    std::vector<Query> queries;
    queries.reserve(drives.size());
    // Borrows the strings in drives. The child works on its own copy of the memory, so the caller
    // may free them once start returns.
    for (const auto& [d, path] : drives) queries.push_back({d, path.c_str()});
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        eof_ = true;
        return;
    }
    if (pid == 0) {
        become_helper(fds[1]);
        std::vector<pthread_t> threads(queries.size());
        std::vector<bool> started(queries.size(), false);
        for (std::size_t i = 0; i < queries.size(); ++i) {
            started[i] = pthread_create(&threads[i], nullptr, &query_thread, &queries[i]) == 0;
            // Without a thread the query runs right here, and the drives after it wait until it is
            // answered.
            if (!started[i]) answer_query(queries[i]);
        }
        for (std::size_t i = 0; i < queries.size(); ++i) {
            // _exit would end threads still asking. A stuck drive thus keeps the pipe open, and
            // end of file comes only after the last answer.
            if (started[i]) pthread_join(threads[i], nullptr);
        }
        _exit(0);
    }
    close(fds[1]);
    pid_ = pid;
    fd_ = fds[0];
}

bool StatfsBatch::pending(int drive) const {
    if (drive < 1 || drive > 26) return false;
    const Slot s = slot_[static_cast<std::size_t>(drive)];
    return s == Slot::waiting || s == Slot::answered;
}

bool StatfsBatch::read_available(int wait_ms) {
    if (fd_ < 0 || eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    const int r = poll(&p, 1, wait_ms);
    if (r <= 0) return false;
    char buf[4096];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) {
        eof_ = true;
        return false;
    }
    partial_.append(buf, static_cast<std::size_t>(n));
    // A read can end inside a record, so the tail stays in partial_ for the next one: 100 bytes
    // give one record and keep 36.
    while (partial_.size() >= sizeof(Record)) {
        Record rec{};
        std::memcpy(&rec, partial_.data(), sizeof rec);
        partial_.erase(0, sizeof rec);
        if (rec.drive < 1 || rec.drive > 26) continue;
        const auto i = static_cast<std::size_t>(rec.drive);
        // The first answer for a drive counts; a repeat must not overwrite one that was already
        // stored or taken.
        if (slot_[i] != Slot::waiting) continue;
        StatfsAnswer& a = answer_[i];
        a.status = rec.error == 0 ? StatfsAnswer::Status::ok : StatfsAnswer::Status::error;
        a.error = rec.error;
        a.frsize = rec.frsize;
        a.blocks = rec.blocks;
        a.bfree = rec.bfree;
        a.bavail = rec.bavail;
        a.files = rec.files;
        a.ffree = rec.ffree;
        a.readonly = (rec.flags & ST_RDONLY) != 0;
        slot_[i] = Slot::answered;
    }
    return true;
}

StatfsAnswer StatfsBatch::take(int drive) {
    if (!pending(drive)) return {};
    const auto i = static_cast<std::size_t>(drive);
    for (;;) {
        // Answers already in the pipe count even when the deadline has
        // passed since they came.
        while (read_available(0)) {
        }
        // One read may bring answers for several drives, so this one may have been stored during
        // an earlier take.
        if (slot_[i] != Slot::waiting || eof_ || fd_ < 0) break;
        const long long left = deadline_ms_ - monotonic_ms();
        if (left <= 0) break;
        read_available(static_cast<int>(std::min<long long>(left, 1 << 30)));
    }
    StatfsAnswer a;
    if (slot_[i] == Slot::answered) {
        a = answer_[i];
    } else {
        a.status = eof_ || fd_ < 0 ? StatfsAnswer::Status::lost : StatfsAnswer::Status::timeout;
    }
    // An answer is handed out once; a second take finds nothing pending and returns a default
    // StatfsAnswer. Answers of other drives stay in answer_ and can be taken even after finish.
    slot_[i] = Slot::taken;
    // Once every answer is in, the helper has nothing left to do.
    if (eof_) finish();
    return a;
}

void StatfsBatch::finish() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        // After end of file the helper is normally exiting by itself, so it is only reaped. If it
        // is still there, or end of file has not come, it is killed.
        if (!(eof_ && waitpid(pid_, &status, WNOHANG) == pid_)) abandon_helper(pid_);
        pid_ = -1;
    }
}

} // namespace vm::host
