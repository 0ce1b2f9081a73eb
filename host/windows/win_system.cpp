/*
 * Answers the program's calls for drives, files, history, environment and launches without letting
 * a dead drive hold it up. File and drive calls that may block go as jobs to the drive's worker,
 * through guarded where the handler may ask for another try and through guard_ directly where not.
 * A job writes to a shared record, which the caller reads once the wait says that it has run.
 * Notices, open files and the selected drive are kept in the object and changed on the calling
 * thread, without a lock. init comes first, as it sets the timeout.
 */
#include "host/windows/win_system.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "host/history/requests.h"
#include "host/windows/win_drives.h"
#include "host/windows/win_files.h"
#include "host/windows/win_launch.h"
#include "host/windows/win_text.h"

namespace vm::win {

namespace {


bool get_env(const wchar_t* name, std::wstring& value) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return false;
    value.assign(n, L'\0');
    const DWORD m = GetEnvironmentVariableW(name, value.data(), n);
    if (m == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    value.resize(m < n ? m : 0);
    return true;
}

std::string real_cwd() {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring w(n, L'\0');
    const DWORD m = GetCurrentDirectoryW(n, w.data());
    w.resize(m < n ? m : 0);
    return w.empty() ? "C:\\" : narrow(w);
}

// Gives 1 for A: to 26 for Z:, or 0 for a path without a letter, such as a share. The mask clears
// the lower-case bit: 'd' (0x64) becomes 'D' (0x44), and less '@' (0x40) that is 4.
int letter_of(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':') {
        const int c = static_cast<unsigned char>(path[0]) & 0xDF;
        if (c >= 'A' && c <= 'Z') return c - '@';
    }
    return 0;
}

bool present(int drive) { return drive >= 1 && drive <= 26 && ((logical_drives() >> drive) & 1) != 0; }

} // namespace

bool System::init(std::string& error) {
    std::wstring t;
    timeout_ms_ = 2000;
    if (get_env(L"VOLMETER_TIMEOUT", t) && !parse_timeout_setting(narrow(t).c_str(), timeout_ms_, error)) return false;
    return true;
}

std::string System::no_answer() const { return "no answer within " + std::to_string(timeout_ms_) + " ms"; }

// said_ keeps a text after take_notice has removed its notice, so the same text is not queued
// twice, however often a drive or folder fails.
void System::note(const std::string& text, bool left_out) {
    if (!said_.insert(text).second) return; // said once
    notices_.push_back(Notice{text, left_out});
}

bool System::take_notice(Notice& out) {
    if (notices_.empty()) return false;
    out = std::move(notices_.front());
    notices_.pop_front();
    return true;
}

bool System::retry() { return handler_ != nullptr && handler_(0x00) == 1; }

// Giving up does not cancel the job: it may still run after this has returned false. So a job must
// own what it works on, by copy or shared pointer, and the caller must not use the record after a
// false. Each new try queues the job on the same worker, behind a stuck one, with a fresh timeout.
// An empty what keeps the failure out of the notices.
bool System::guarded(const std::string& path, const std::function<void()>& job, const std::string& what) {
    const std::string key = guard_key(full_path_of(path));
    for (;;) {
        if (guard_.run(key, job, timeout_ms_)) return true;
        if (!retry()) {
            if (!what.empty()) note(what + ": " + no_answer() + "; left out", true);
            return false;
        }
    }
}

// --- drives ------------------------------------------------------------------

int System::current_drive() {
    if (current_ < 0) {
        const int d = letter_of(real_cwd());
        // letter_of counts from 1 and current_ from 0: a directory on D: gives 4 and is kept as 3.
        // One without a letter, such as a share, counts as C: (2).
        current_ = d != 0 ? d - 1 : 2;
    }
    return current_;
}

// The result is the highest drive there is, whether or not the selection took, so success cannot
// be read from it. A number out of range or a drive not present leaves the selection as it was.
int System::select_drive(int drive) {
    const int before = current_drive();
    if (drive >= 0 && drive < 26 && present(drive + 1)) {
        // The program never changes its own directory (a change into a
        // dead share could not be given up): the worker makes sure that the
        // directory can be entered, and the companion is started in it.
        const std::string target = drive == before ? current_directory() : drive_root(drive + 1);
        auto attrs = std::make_shared<DWORD>(INVALID_FILE_ATTRIBUTES);
        const std::wstring w = wide(target);
        const bool answered = guarded(target, [attrs, w] { *attrs = GetFileAttributesW(w.c_str()); }, "");
        if (answered && *attrs != INVALID_FILE_ATTRIBUTES && (*attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if (drive != before) cwd_ = target;
            current_ = drive;
        } else if (drive == before) {
            current_ = -2; // no drive is current: its directory cannot be entered
        }
    }
    return highest_drive(logical_drives());
}

int System::first_drive() {
    // A: and B: are diskette drives as designed, and start the default
    // range only where something else is mapped there on purpose.
    const std::uint32_t drives = logical_drives();
    for (int d = 1; d <= 2; ++d) {
        if (((drives >> d) & 1) == 0) continue;
        auto type = std::make_shared<unsigned>(DRIVE_REMOVABLE);
        if (guard_.run(drive_root(d).substr(0, 2), [type, d] { *type = drive_type(d); }, timeout_ms_) &&
            *type != DRIVE_REMOVABLE && *type != DRIVE_NO_ROOT_DIR) {
            return d;
        }
    }
    return 3;
}

// Asks the drives side by side, then collects the answers by letter, so the order in out does not
// depend on which drive was quickest.
void System::survey(const SurveyRequest& request, SurveyResult& out, const std::function<void(int)>& reading) {
    out = SurveyResult{};
    const std::uint32_t drives = logical_drives();
    out.last_letter = highest_drive(drives);
    struct Pending {
        int drive;
        std::shared_ptr<DriveAnswer> answer;
        Guard::Ticket ticket;
    };
    const auto ask = [this](int d) {
        auto a = std::make_shared<DriveAnswer>();
        Guard::Ticket t = guard_.start(drive_root(d).substr(0, 2), [a, d] { *a = query_drive(d); });
        return Pending{d, a, t};
    };
    // All at once: several drives that do not answer cost one deadline.
    std::vector<Pending> pending;
    std::uint32_t asked = 0;
    for (int d = std::max(request.first, 1); d <= std::min(request.last, 26); ++d) {
        if (((drives >> d) & 1) != 0) asked |= 1u << d;
    }
    // Every filesystem has a letter here: a path's mount is its drive's root.
    for (const std::string& mount : request.mounts) {
        const int d = letter_of(mount);
        if (d >= 1 && d <= 26 && ((drives >> d) & 1) != 0) asked |= 1u << d;
    }
    for (int d = 1; d <= 26; ++d) {
        if (((asked >> d) & 1) != 0) pending.push_back(ask(d));
    }
    // With 2000 ms, three dead drives cost two seconds together, not six, when no retry is asked
    // for. A drive that answered meanwhile is taken even past the deadline, as wait looks for a
    // finished job first.
    long long deadline = monotonic_ms() + timeout_ms_;
    for (Pending& p : pending) {
        reading(p.drive);
        for (;;) {
            const bool answered = guard_.wait(p.ticket, deadline);
            if (answered && p.answer->error == 0) {
                out.filesystems.push_back(filesystem_of(p.drive, *p.answer));
                break;
            }
            // Gone since it was listed, or not this user's: no drive.
            if (answered && !means_not_ready(p.answer->error)) break;
            // Either no answer came or the drive is not ready. Given up, it still gets an entry,
            // so that the caller can tell it from a drive that is not there.
            if (!retry()) {
                Filesystem fs = answered ? filesystem_of(p.drive, *p.answer) : Filesystem{};
                if (!answered) {
                    fs.letter = p.drive;
                    fs.mount = drive_root(p.drive);
                    fs.status = Filesystem::Status::timeout;
                    fs.error = no_answer();
                }
                out.filesystems.push_back(std::move(fs));
                break;
            }
            // Again, with a deadline of its own; a call still stuck on the
            // drive is waited for first, on the same worker.
            p = ask(p.drive);
            deadline = monotonic_ms() + timeout_ms_;
        }
    }
}

// One answer for each argument, in the same order. A path without a letter is found too, with
// letter 0 and its full path as the mount.
std::vector<PathAnswer> System::path_drives(const std::vector<std::string>& arguments) {
    std::vector<PathAnswer> found;
    for (const std::string& a : arguments) {
        PathAnswer p;
        const int d = path_drive(a);
        if (d == -2) {
            p.kind = PathAnswer::Kind::no_answer;
        } else if (d == 0) {
            p.error = ENOENT;
        } else {
            p.kind = PathAnswer::Kind::found;
            p.letter = d > 0 ? d : 0;
            p.mount = d > 0 ? drive_root(d) : full_path_of(a);
        }
        found.push_back(std::move(p));
    }
    return found;
}

// Gives the drive's number, -1 for an existing path without a letter, 0 when no path is named or
// its attributes cannot be read, and -2 when no answer came in time. No retry is offered.
int System::path_drive(const std::string& argument) {
    // The design's switches begin with a slash; no path is named so here.
    if (argument.empty() || argument[0] == '/') return 0;
    const std::string full = full_path_of(argument);
    const int d = letter_of(full);
    if (d != 0 && !present(d)) return 0;
    auto attrs = std::make_shared<DWORD>(INVALID_FILE_ATTRIBUTES);
    const std::wstring w = wide(full);
    if (!guard_.run(guard_key(full), [attrs, w] { *attrs = GetFileAttributesW(w.c_str()); }, timeout_ms_)) return -2;
    if (*attrs == INVALID_FILE_ATTRIBUTES) return 0;
    return d != 0 ? d : -1;
}

// --- clock -------------------------------------------------------------------

DateTime System::date_time() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    DateTime d;
    d.year = t.wYear;
    d.month = t.wMonth;
    d.day = t.wDay;
    d.hour = t.wHour;
    d.minute = t.wMinute;
    d.second = std::min<int>(t.wSecond, 59);
    d.hundredths = t.wMilliseconds / 10;
    return d;
}

namespace {

// The local time's offset from UTC now, in whole minutes.
long long local_offset_ms() {
    FILETIME utc{}, local{};
    SYSTEMTIME u{}, l{};
    GetSystemTimeAsFileTime(&utc);
    if (!FileTimeToSystemTime(&utc, &u) || !SystemTimeToTzSpecificLocalTime(nullptr, &u, &l) ||
        !SystemTimeToFileTime(&l, &local)) {
        return 0;
    }
    const auto ticks = [](const FILETIME& t) {
        return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    const long long ms = (ticks(local) - ticks(utc)) / 10000;
    // SYSTEMTIME holds whole milliseconds and the UTC ticks are finer, so two hours ahead may come
    // as 7199999 ms. Rounding to the nearest minute mends that: (7199999 + 30000) / 60000 is 120,
    // and 120 * 60000 is 7200000. Negative offsets are rounded by their size, as integer division
    // cuts towards zero.
    return (ms >= 0 ? (ms + 30000) / 60000 : -((-ms + 30000) / 60000)) * 60000;
}

} // namespace

long long System::unix_time_ms() {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    const unsigned long long t = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // FILETIME counts ticks of 100 ns from 1601: the constant moves the start to 1970, and 10000
    // ticks make a millisecond.
    return static_cast<long long>((t - 116444736000000000ULL) / 10000);
}

std::string System::host_name() {
    wchar_t name[256];
    DWORD n = static_cast<DWORD>(std::size(name));
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &n)) return "localhost";
    return narrow(std::wstring_view(name, n));
}

// --- files -------------------------------------------------------------------

Located System::locate_file(const std::vector<std::string>& folders, const std::string& pattern, Want want) {
    Located found;
    const std::string here = real_cwd();
    for (std::size_t k = 0; k < folders.size(); ++k) {
        const std::string full = full_path_of(folders[k]);
        // Keyed by the absolute path, so a folder that ran out of time is not waited for again, in
        // this search or a later one.
        if (dead_folders_.contains(full)) continue;
        auto m = std::make_shared<FolderMatch>();
        if (!guard_.run(guard_key(full), [m, full, pattern, want] { *m = match_in_folder(full, pattern, want); },
                        timeout_ms_)) {
            // A folder of the search is not a drive: passed over for the
            // rest of the run, without a prompt.
            dead_folders_.insert(full);
            note("folder " + full + ": " + no_answer() + "; skipped", true);
            continue;
        }
        // A folder that cannot be listed counts as one without a match, and the search goes on. A
        // match whose contents cannot be read ends it: the name is returned with the reason in
        // found.error.
        if (m->error != 0 || !m->found) continue;
        // Whoever put a program into the folder one happens to be in does
        // not choose what runs (Windows' own search would have taken it).
        if (want == Want::program && same_folder(full, here)) {
            note(join(full, m->name) + ": passed over: a program in the current directory is not started", false);
            continue;
        }
        found.folder = static_cast<int>(k);
        found.name = m->name;
        found.contents = std::move(m->contents);
        found.error = m->read_error;
        return found;
    }
    return found;
}

std::string System::join(const std::string& dir, const std::string& name) {
    // No separator is put after a colon: "D:" with "x" gives "D:x", which Windows takes from the
    // current directory of D:, not its root. An empty dir gives the bare name.
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') return dir + "\\" + name;
    return dir + name;
}

int System::open_file(const std::string& path) {
    struct Opened {
        std::intptr_t handle = -1;
        int error = 0;
    };
    auto o = std::make_shared<Opened>();
    const std::string full = full_path_of(path);
    if (!guarded(full, [o, full] { o->handle = open_for_reading(full, o->error); }, full)) {
        // It may still open once the drive answers: closed then.
        guard_.start(guard_key(full), [o] {
            // This job comes after the open on the same worker, so the open is over when the
            // handle is looked at. An open that had not begun is replaced by it in the queue, and
            // the handle is still -1.
            if (o->handle >= 0) close_handle(o->handle);
        });
        return -1;
    }
    if (o->handle < 0) return -1;
    const int h = next_handle_++;
    files_[h] = Open{o->handle, full, 0};
    return h;
}

long System::read_file(int handle, void* buffer, std::size_t size) {
    const auto it = files_.find(handle);
    if (it == files_.end()) return -1;
    Open& f = it->second;
    struct Piece {
        std::string bytes;
        long n = -1;
    };
    // The worker reads into the record's own bytes, not into buffer: after a timeout the caller
    // may free or reuse buffer while the read is still going on.
    auto piece = std::make_shared<Piece>();
    const std::intptr_t h = f.handle;
    const long long at = f.position;
    if (!guarded(f.path, [piece, h, at, size] {
            piece->bytes.resize(size);
            piece->n = read_at(h, at, piece->bytes.data(), size);
        }, f.path)) {
        return -1;
    }
    // The position moves only by what was read, so a failed read can be tried again from the same
    // place; 40 bytes read at 100 leave it at 140.
    if (piece->n > 0) {
        std::copy_n(piece->bytes.data(), piece->n, static_cast<char*>(buffer));
        f.position += piece->n;
    }
    return piece->n;
}

long long System::seek_file(int handle, long long offset) {
    const auto it = files_.find(handle);
    if (it == files_.end() || offset < 0) return -1;
    // The drive is not asked, so an offset past the end is accepted here.
    it->second.position = offset;
    return offset;
}

long long System::file_size(int handle) {
    const auto it = files_.find(handle);
    if (it == files_.end()) return -1;
    auto size = std::make_shared<long long>(-1);
    const std::intptr_t h = it->second.handle;
    if (!guarded(it->second.path, [size, h] { *size = size_of(h); }, it->second.path)) return -1;
    return *size;
}

int System::close_file(int handle) {
    const auto it = files_.find(handle);
    if (it == files_.end()) return -1;
    const std::intptr_t h = it->second.handle;
    // Nobody waits for a close.
    guard_.start(guard_key(it->second.path), [h] { close_handle(h); });
    files_.erase(it);
    return 0;
}

int System::append_files(const std::vector<FileAppend>& pieces) {
    if (pieces.empty()) return 0;
    struct Stored {
        int error = 0;
        std::string refused;
        std::string which;
    };
    auto s = std::make_shared<Stored>();
    std::vector<FileAppend> full = pieces;
    for (FileAppend& p : full) p.path = full_path_of(p.path);
    const std::string first = full.front().path;
    // All pieces go as one job to the worker of the first file's drive, since append_all locks and
    // writes them together. ETIMEDOUT says only that no answer came in time: the pieces may still
    // be written afterwards.
    if (!guarded(first, [s, full] { s->error = append_all(full, s->refused, s->which); }, "")) return ETIMEDOUT;
    // Put there by someone else: the store says what it found.
    if (s->error == EPERM) note(s->which + ": not stored: " + s->refused, false);
    const auto journal = std::find_if(full.begin(), full.end(), [](const FileAppend& p) { return p.journal; });
    if (s->error != 0 || journal == full.end()) return s->error;
    // The journal is the record: the caller hears "stored" now, and the
    // database takes the new lines meanwhile when it has taken none for a
    // while; one that does not get them now takes them at its next open.
    const std::string path = journal->path;
    const long long now = unix_time_ms();
    const long long offset = local_offset_ms();
    // The ticket is kept so that finish_history can wait for this take before the process ends.
    // How the take went does not change the result, as the store has already succeeded.
    taking_ = guard_.start(guard_key(path), [path, now, offset] {
        if (history::taking_due(path, now)) history::take_after_store(path, now, offset);
    });
    return 0;
}

// --- history -----------------------------------------------------------------

int System::read_history(const HistoryRequest& request, std::vector<FilesystemHistory>& out) {
    out.clear();
    struct Read {
        int error = 0;
        std::vector<FilesystemHistory> out;
        std::vector<std::string> notes;
    };
    auto r = std::make_shared<Read>();
    HistoryRequest q = request;
    q.journal = full_path_of(request.journal);
    const long long now = unix_time_ms();
    if (!guarded(q.journal, [r, q, now] { r->error = history::read_histories(q, now, r->out, r->notes); },
                 "the history beside " + q.journal)) {
        return ETIMEDOUT;
    }
    // The worker only collects the lines; they become notices here, on the calling thread, because
    // note changes said_ and notices_ without a lock.
    for (const std::string& line : r->notes) note(line, false);
    out = std::move(r->out);
    // A success with a different number of entries than filesystems asked for becomes an error, so
    // on 0 the counts agree.
    if (r->error == 0 && out.size() != request.filesystems.size()) return EIO;
    return r->error;
}

int System::history_at(const std::string& journal_path, const std::string& mount, std::vector<HistorySeries>& out) {
    out.clear();
    struct Read {
        int error = 0;
        std::vector<HistorySeries> out;
        std::vector<std::string> notes;
    };
    auto r = std::make_shared<Read>();
    const std::string journal = full_path_of(journal_path);
    const long long now = unix_time_ms();
    const long long offset = local_offset_ms();
    const auto read = [r, journal, now, offset, mount] {
        r->error = history::read_series_at(journal, now, offset, mount, r->out, r->notes);
    };
    if (!guarded(journal, read, "the history beside " + journal)) {
        return ETIMEDOUT;
    }
    for (const std::string& line : r->notes) note(line, false);
    out = std::move(r->out);
    return r->error;
}

void System::finish_history() {
    // Without a worker in the ticket no take is waiting. The wait is bounded, so a dead drive
    // cannot hold up the program's end, and clearing the ticket lets a second call return at once.
    if (taking_.worker != nullptr) guard_.wait(taking_, monotonic_ms() + timeout_ms_);
    taking_ = Guard::Ticket{};
}

int System::replace_file(const std::string& path, const std::string& data) {
    auto e = std::make_shared<int>(0);
    const std::string full = full_path_of(path);
    // ETIMEDOUT does not mean that the file was left alone: the worker may still replace it later.
    if (!guarded(full, [e, full, data] { *e = replace_whole(full, data); }, "")) return ETIMEDOUT;
    return *e;
}

int System::make_directory(const std::string& path) {
    auto e = std::make_shared<int>(0);
    const std::string full = full_path_of(path);
    if (!guarded(full, [e, full] { *e = make_directories(full); }, "")) return ETIMEDOUT;
    return *e;
}

namespace {

// Whether this user may create a file in dir: asked by creating one, as
// the folder's ACL, a read-only medium and UAC's virtualisation all have
// their say only there.
bool can_create_in(const std::string& dir) {
    // The process number keeps two running copies from sharing a name. CREATE_NEW fails on a file
    // already there instead of opening it, and closing the handle deletes the probe.
    const std::wstring probe = wide(dir + "\\.volmeter-" + std::to_string(GetCurrentProcessId()) + ".tmp");
    HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

} // namespace

StateFolder System::state_folder(const std::string& named) {
    // A folder named by the caller wins and is not tested. Next come the program's folder, if a
    // file can be created there in time, and the local application data; failing both, the text
    // says why.
    if (!named.empty()) return StateFolder{full_path_of(named), {}};
    const std::string own = program_path();
    const std::size_t cut = own.rfind('\\');
    if (cut != std::string::npos) {
        const std::string dir = own.substr(0, cut); // as program_directory() has it
        auto ok = std::make_shared<bool>(false);
        if (guarded(dir, [ok, dir] { *ok = can_create_in(dir); }, "") && *ok) return StateFolder{dir, {}};
    }
    std::wstring local;
    if (get_env(L"LOCALAPPDATA", local) && !local.empty()) return StateFolder{join(narrow(local), "volmeter"), {}};
    return StateFolder{{}, "no state folder: the program's folder cannot be written and LOCALAPPDATA is not set"};
}

// --- environment and processes -------------------------------------------------

std::string System::current_directory() { return cwd_.empty() ? real_cwd() : cwd_; }

bool System::environment(const std::string& name, std::string& value) {
    std::wstring v;
    if (get_env(wide(name).c_str(), v)) {
        value = narrow(v);
        return true;
    }
    // The user's folders of the XDG rules are one on Windows: the local
    // application data, where the configuration and the store go when the
    // program's folder cannot take them.
    if ((name == "XDG_CONFIG_HOME" || name == "XDG_STATE_HOME") && get_env(L"LOCALAPPDATA", v) && !v.empty()) {
        value = narrow(v);
        return true;
    }
    return false;
}

std::string System::program_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return "C:\\VOLMETER.EXE";
        // A path that does not fit is cut and n equals the buffer's size, so only a smaller n
        // means a whole path. Otherwise the buffer doubles: 260, 520, 1040.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::string own = narrow(path);
    // Only the folder is kept: a copy run as D:\T\vm2.exe gives D:\T\VOLMETER.EXE.
    const std::size_t cut = own.find_last_of("\\/");
    // The core names the help and store files after the program's path.
    return (cut == std::string::npos ? std::string() : own.substr(0, cut + 1)) + "VOLMETER.EXE";
}

int System::run_program(const std::string& path, const std::vector<std::string>& arguments) {
    const int drive = current_drive();
    if (drive < 0 || drive >= 26) return -1;
    // The companion works on the drive as a whole: in its root.
    const std::string dir = drive_root(drive + 1);
    std::uint32_t error = 0;
    // This is no job for a worker: it waits as long as the companion runs. A program may itself
    // end with 0xFFFFFFFF, which also arrives as -1, so it takes error as well as r to know that
    // the start failed.
    const int r = run_and_wait(full_path_of(path), arguments, dir, error);
    if (r < 0 && error != 0) note("cannot start " + path + ": " + error_text(error), false);
    return r;
}

} // namespace vm::win
