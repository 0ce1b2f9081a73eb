/*
 * Serves the program's file work (searching folders, windowed log reads, appends, history, the
 * state folder) by turning it into jobs for a helper, each sent with the mount its path lies on,
 * so no file is opened here. The file, store and history calls first translate the caller's path
 * with drives_.host_path and fail before any job is sent when it has no host path. Writes funnel
 * through store_job, which alone decides what error text is said. Open logs live in logs_ as a
 * path, a position and one cached window. The listings calls share state and an order:
 * set_listings_file, then the first locate_file, then at_exit.
 */
#include "host/linux/files/file_service.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/places.h"
#include "host/linux/guard/process.h"
#include "host/linux/helper/file_ops.h"
#include "host/linux/helper/history_ops.h"
#include "host/linux/helper/ops.h"

namespace vm::host {

namespace {

// Wall-clock time in milliseconds since the epoch: 5 s and 250000000 ns give 5250. The cast comes
// before the multiplication so that it is done in long long whatever the width of time_t.
long long unix_now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A folder as the helper names it: without the separator a search adds.
std::string folder_path(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // "/mnt/a//" has become "/mnt/a"; "/" keeps its one character, and an empty string stays
    // empty, which locate_file relies on to recognise a folder without a host path.
    return dir;
}

} // namespace

// Must run before the first locate_file, since the listings are loaded once, by that search. Null
// counts as empty, and a relative path is ignored: an absolute cache folder wins, then an absolute
// home. With neither, listings_file_ stays empty, which turns off both the load and the save in
// at_exit.
void FileService::set_listings_file(const char* cache, const char* home) {
    listings_cache_ = cache != nullptr ? cache : "";
    listings_home_ = home != nullptr ? home : "";
    // Where the helper will look, for the filesystem its job touches.
    listings_file_.clear();
    // The raw cache and home values are kept as well, because the load job carries those two and
    // not the path joined here, which serves to choose the mount.
    if (!listings_cache_.empty() && listings_cache_[0] == '/') {
        listings_file_ = join_path(listings_cache_, "volmeter/listings", '/');
    } else if (!listings_home_.empty() && listings_home_[0] == '/') {
        listings_file_ = join_path(listings_home_, ".cache/volmeter/listings", '/');
    }
}

// Asks about all folders in one batch and takes the first, in the caller's order, that holds a
// match. found.folder is an index into folders and stays negative when nothing matched; a match
// whose contents could not be read still counts as found, with the reason in found.error.
Located FileService::locate_file(const std::vector<std::string>& folders, const std::string& pattern, Want want) {
    Located found;
    std::vector<Job> jobs;
    // The listings of earlier runs go into the helper before the first
    // search lists a folder.
    const bool with_listings = !listings_asked_ && !listings_file_.empty();
    // This job goes in front, so answers are shifted by one against dirs; first undoes that below.
    if (with_listings) jobs.push_back(Job{drives_.mount_of(listings_file_), Op::load_listings, {listings_cache_, listings_home_}});
    // Set even when there is no listings file, so a later search does not load one.
    listings_asked_ = true;
    const Find find = want == Want::contents ? Find::contents : want == Want::program ? Find::program : Find::name;
    std::vector<std::string> dirs;
    for (const std::string& folder : folders) {
        std::string dir;
        // A letter that stands for nothing holds no file.
        if (!drives_.host_path(folder, dir)) dir.clear();
        dirs.push_back(folder_path(dir));
        Job job{drives_.mount_of(dirs.back()), Op::locate, {dirs.back(), pattern, std::to_string(static_cast<int>(find))}};
        job.search = true;
        // The folder still gets a job, one that cannot match, so that dirs and jobs keep the same
        // positions and found.folder stays right.
        if (dir.empty()) job.fields[0] = "/nonexistent/";
        jobs.push_back(std::move(job));
    }
    const std::vector<Answer> answers = g_.run(jobs);
    const std::size_t first = with_listings ? 1 : 0;
    for (std::size_t k = first; k < answers.size(); ++k) {
        Answer a = answers[k];
        const std::string& dir = dirs[k - first];
        if (a.status == Answer::Status::not_asked) continue;
        // A non-empty a.first means the helper had already named the match when time ran out. This
        // applies only while no earlier folder has matched, as a later match would be dropped
        // anyway.
        if (a.status == Answer::Status::timeout && !a.first.empty() && found.folder < 0) {
            // Found, and its read did not answer: a file not ready, as a
            // drive's would be.
            const std::string file = join_path(dir, unpack_locate(a.first).name, '/');
            // Waits again on the same job instead of sending a new one, for as long as the retry
            // is granted.
            while (a.status != Answer::Status::done && g_.retry_after_not_ready()) {
                a = g_.guard.wait_stuck(jobs[k], g_.timeout_ms);
            }
            // Given up: the answer is rebuilt as a finished one with ETIMEDOUT as its read error,
            // so the code below records the file as found but unread and does not skip its folder.
            if (a.status != Answer::Status::done) {
                g_.notes.note(file + ": " + g_.why(a) + "; left out", true);
                a.status = Answer::Status::done;
                a.error = 0;
                LocateAnswer l = unpack_locate(a.first);
                l.read_error = ETIMEDOUT;
                a.data = pack_locate(l);
            }
        }
        if (a.status == Answer::Status::no_start) {
            g_.notes.note_no_start(a.error);
            continue;
        }
        // A folder of the search is not a drive: one that does not answer
        // is passed over, without a prompt.
        if (a.status != Answer::Status::done || errno_means_not_ready(a.error)) {
            g_.notes.note("folder " + dir + ": " + g_.why(a) + "; skipped", true);
            continue;
        }
        LocateAnswer l = unpack_locate(a.data);
        for (const std::string& line : l.passed_over) g_.notes.note(line, false);
        // The notes above are passed on for every answered folder, even after a match; only the
        // result itself is limited to the first.
        if (a.error != 0 || l.name.empty() || found.folder >= 0) continue;
        found.folder = static_cast<int>(k - first);
        found.name = std::move(l.name);
        found.contents = std::move(l.contents);
        found.error = l.read_error;
        if (l.read_error == EFBIG) {
            g_.notes.note(join_path(dir, found.name, '/') + ": larger than " + std::to_string(kFileCap >> 20) + " MB; not read",
                          false);
        }
    }
    return found;
}

// Loads up to kFileWindow bytes from start. The window and its start change together and only on
// success, so a failed read leaves the old pair consistent.
bool FileService::fetch(LogFile& f, long long start) {
    const Guarded g = g_.call(Job{drives_.mount_of(f.path), Op::read_part,
                                  {f.path, std::to_string(start), std::to_string(kFileWindow)}},
                              f.path);
    if (g.not_ready || g.answer.error != 0) return false;
    std::vector<std::string> answer = unpack_fields(g.answer.data);
    if (answer.size() != 2) return false;
    f.window = std::move(answer[1]);
    f.window_start = start;
    return true;
}

// The sample log grows without bound: it is read a window at a time.
int FileService::open_file(const std::string& path) {
    std::string p;
    if (!drives_.host_path(path, p)) return -1;
    // A part of length 0 brings back just the size, as the first of the two fields, and proves
    // that the file can be read before a handle is given out.
    const Guarded g = g_.call(Job{drives_.mount_of(p), Op::read_part, {p, "0", "0"}}, p);
    if (g.not_ready) return -1;
    if (g.answer.error == EPERM) g_.notes.note(p + ": passed over: " + g.answer.reason, false);
    if (g.answer.error != 0) return -1;
    const std::vector<std::string> fields = unpack_fields(g.answer.data);
    if (fields.size() != 2) return -1;
    LogFile f;
    f.path = p;
    // The size is fixed here for the life of the handle; read_file reports the end against it even
    // if the log grows meanwhile.
    f.size = std::strtoll(fields[0].c_str(), nullptr, 10);
    const int h = next_handle_++;
    logs_.emplace(h, std::move(f));
    return h;
}

// Returns the bytes copied, 0 at the end, -1 on a bad handle or failed read. One call copies from
// a single window, so it may return less than size before the end; callers must loop.
long FileService::read_file(int handle, void* buffer, std::size_t size) {
    const auto it = logs_.find(handle);
    if (it == logs_.end()) return -1;
    LogFile& f = it->second;
    if (f.pos >= f.size) return 0;
    const long long in_window = f.pos - f.window_start;
    if (f.window.empty() || in_window < 0 || in_window >= static_cast<long long>(f.window.size())) {
        // Read backwards (a log from its end), the next window is the one
        // that ends where this one starts.
        long long start = f.pos;
        // With a window of 100 bytes now starting at 500, position 450 loads from 400. Position
        // 300 lies before 400, so the load starts at 300 itself; otherwise the new window would
        // miss it.
        if (!f.window.empty() && f.pos < f.window_start) {
            start = std::max(0LL, f.window_start - static_cast<long long>(kFileWindow));
            if (f.pos < start) start = f.pos;
        }
        if (!fetch(f, start)) return -1;
        if (f.pos - start >= static_cast<long long>(f.window.size())) return 0; // cut short since it was opened
    }
    const auto at = static_cast<std::size_t>(f.pos - f.window_start);
    const std::size_t n = std::min(size, f.window.size() - at);
    std::memcpy(buffer, f.window.data() + at, n);
    f.pos += static_cast<long long>(n);
    return static_cast<long>(n);
}

// Moves the position without any read. An offset past the end is accepted, and the next read_file
// then returns 0.
long long FileService::seek_file(int handle, long long offset) {
    const auto it = logs_.find(handle);
    if (it == logs_.end() || offset < 0) return -1;
    it->second.pos = offset;
    return offset;
}

long long FileService::file_size(int handle) const {
    const auto it = logs_.find(handle);
    return it == logs_.end() ? -1 : it->second.size;
}

int FileService::close_file(int handle) { return logs_.erase(handle) != 0 ? 0 : -1; }

// Translates the paths in fields, then hands over to store_job. fields must not be empty. A path
// without a host path ends it with ENOENT before anything is sent, so no part of a batch is
// written.
int FileService::write_job(Op op, std::vector<std::string> fields, const char* not_done) {
    // Every path of it as a host path; the first names the filesystem.
    const std::size_t step = op == Op::append ? 2 : 1;
    // An append holds path and data in turn, so {p1, d1, p2, d2} has its paths at 0 and 2. For
    // other operations only field 0 is a path, and the data after it must stay untouched.
    for (std::size_t i = 0; i < fields.size() && (op == Op::append || i == 0); i += step) {
        std::string p;
        if (!drives_.host_path(fields[i], p)) return ENOENT;
        fields[i] = p;
    }
    // Taken before the lock wait is inserted, which would otherwise be the front field.
    const std::string first = fields.front();
    if (op == Op::append) fields.insert(fields.begin(), lock_wait());
    return store_job(op, first, std::move(fields), not_done);
}

// A timeout of 1000 gives 900, and one of 200 gives 150: the margin is a quarter of the timeout,
// at most 100.
std::string FileService::lock_wait() const {
    // A lock held by another process is waited for within the deadline
    // and then named: the helper gives up on it before the program does.
    return std::to_string(g_.timeout_ms - std::min(100, g_.timeout_ms / 4));
}

// Returns 0 or an errno value. A null not_done keeps every failure silent, leaving the caller just
// the number.
int FileService::store_job(Op op, const std::string& first, std::vector<std::string> fields, const char* not_done) {
    Job job{drives_.mount_of(first), op, std::move(fields)};
    job.write = true;
    const Guarded g = g_.call(job);
    const Answer& a = g.answer;
    const bool done = a.status == Answer::Status::done;
    // A job that never finished has no error of its own, so when not ready it counts as ETIMEDOUT.
    const int error = g.not_ready ? (done ? a.error : ETIMEDOUT) : a.error;
    if (error == 0 || not_done == nullptr) return error;
    const bool store = op == Op::append || op == Op::history_store;
    // Said by the caller, who may try again: another place may take it
    // (an installed copy's folder), and a store's folder not made yet is made.
    if (error == EACCES || error == EROFS || (error == ENOENT && store)) return error;
    // A finished store may name in its data the file that failed, which in a batch need not be the
    // first.
    const std::string file = done && store && !a.data.empty() ? a.data : first;
    std::string why = done && !a.reason.empty() ? a.reason : done ? std::strerror(error) : g_.why(a);
    if (a.may_land) why += "; its helper could not be stopped, so the write may still land";
    g_.notes.say(file + ": " + not_done + ": " + why, false);
    return error;
}

// One journal piece sends the whole batch as a history_store job, otherwise it is a plain append.
// Either way the batch is one job, sent to the mount of its first path.
int FileService::append_files(const std::vector<FileAppend>& pieces) {
    if (pieces.empty()) return 0;
    const bool with_journal = std::any_of(pieces.begin(), pieces.end(), [](const FileAppend& p) { return p.journal; });
    if (!with_journal) {
        std::vector<std::string> fields;
        for (const FileAppend& piece : pieces) {
            fields.push_back(piece.path);
            fields.push_back(piece.data);
        }
        return write_job(Op::append, std::move(fields), "not stored");
    }
    // The helper takes the local time's offset as the system gives it.
    std::vector<std::string> fields = {std::to_string(unix_now_ms()), "", lock_wait()};
    for (const FileAppend& piece : pieces) {
        std::string p;
        if (!drives_.host_path(piece.path, p)) return ENOENT;
        fields.push_back(p);
        fields.push_back(piece.data);
        fields.push_back(piece.journal ? "1" : "0");
    }
    // Index 3 is the first path, after the time, the empty field and the lock wait. It is copied
    // because store_job takes it by reference while fields is moved away in the same call.
    // write_job is not used here, as it would take the time for a path.
    const std::string first = fields[3];
    return store_job(Op::history_store, first, std::move(fields), "not stored");
}

int FileService::read_history(const HistoryRequest& request, std::vector<FilesystemHistory>& out) {
    out.clear();
    std::string journal;
    if (!drives_.host_path(request.journal, journal)) return ENOENT;
    HistoryRequest q = request;
    q.journal = journal;
    const Guarded g = g_.call(Job{drives_.mount_of(journal), Op::history_read, pack_history_request(q, unix_now_ms())},
                              "the history beside " + journal);
    if (g.not_ready) return ETIMEDOUT;
    std::vector<std::string> notes;
    if (!unpack_history_answer(g.answer.data, out, notes)) out.clear();
    for (const std::string& line : notes) g_.notes.note(line, false);
    // An answer without an error must cover every filesystem asked for, so a short or unreadable
    // one becomes EIO.
    if (g.answer.error == 0 && out.size() != request.filesystems.size()) return EIO;
    return g.answer.error;
}

int FileService::history_at(const std::string& journal_path, const std::string& mount, std::vector<HistorySeries>& out) {
    out.clear();
    std::string journal;
    if (!drives_.host_path(journal_path, journal)) return ENOENT;
    const Guarded g = g_.call(Job{drives_.mount_of(journal), Op::history_samples,
                                  {journal, std::to_string(unix_now_ms()), "", mount}},
                              "the history beside " + journal);
    if (g.not_ready) return ETIMEDOUT;
    std::vector<std::string> notes;
    if (!unpack_series(g.answer.data, out, notes)) out.clear();
    for (const std::string& line : notes) g_.notes.note(line, false);
    return g.answer.error;
}

int FileService::replace_file(const std::string& path, const std::string& data) {
    return write_job(Op::replace, {path, data}, "not written");
}

int FileService::make_directory(const std::string& path) { return write_job(Op::make_directory, {path}, nullptr); }

// The environment is read here and sent along, with unset variables as empty strings. On failure
// the first member is empty and the second says why.
StateFolder FileService::state_folder(const std::string& named, const std::string& program_dir) {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    const Guarded g = g_.call(Job{drives_.mount_of(program_dir), Op::state_folder,
                                  {named, program_dir, xdg != nullptr ? xdg : "", home != nullptr ? home : ""}});
    const std::vector<std::string> f = unpack_fields(g.answer.data);
    if (g.not_ready || g.answer.error != 0 || f.size() != 2) {
        return StateFolder{{}, "the state folder could not be found: " + g_.why(g.answer)};
    }
    return StateFolder{f[0], f[1]};
}

void FileService::at_exit() {
    // Only the helper that read the file writes it back; it does so after
    // the program has gone.
    if (listings_asked_ && !listings_file_.empty()) {
        // Posted to the same mount as the load, with no answer awaited. Without an earlier search
        // there is nothing to save, hence the check of listings_asked_.
        g_.guard.post(Job{drives_.mount_of(listings_file_), Op::save_listings, {}});
    }
}

} // namespace vm::host
