/*
 * Plays a whole PC for the program: its drives are folders under a temporary root, its screen is a
 * byte array, and its keys and screen sizes come from queues filled beforehand. Time is simulated:
 * clock_ms_ moves when the program pauses, waits or reads a key, without any real delay. File
 * calls turn DOS paths into host paths through host_path, and attributes_ holds DOS attributes
 * under those same host paths. What the program does is noted in lists such as events, launches
 * and surveys, to be looked at afterwards. run_volmeter runs the program on such a PC, and
 * end_program leaves it by throwing SimExit.
 */
#include "sim/sim_pc.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include <unistd.h>

#include "frame/volmeter.h"
#include "base/cp437.h"
#include "base/dos_match.h"
#include "report/history.h"

namespace vm {

namespace fs = std::filesystem;

// One open handle; the handle number is its index in files_. The path is kept because file_size
// asks the filesystem by path, not by stream.
struct SimPC::OpenFile {
    std::FILE* f = nullptr;
    fs::path path;
};

namespace {

std::string upper(std::string s) {
    // The cast to unsigned char matters: toupper is undefined for the negative values that a
    // signed char gives bytes above 0x7F.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Tells apart the folders of several SimPCs in one process; the process id in the name tells apart
// processes. Being atomic, it also serves instances built on different threads.
std::atomic<int> sim_counter{0};

} // namespace

SimPC::SimPC() {
    root_ = fs::temp_directory_path() / ("volmeter-sim-" + std::to_string(::getpid()) + "-" + std::to_string(sim_counter++));
    // A process that had the same id earlier may have left its folder behind.
    fs::remove_all(root_);
    fs::create_directories(root_);
    set_date_time(1993, 3, 9, 14, 5, 0);
    env["PATH"] = "C:\\DOS";
    env["COMSPEC"] = "C:\\COMMAND.COM";
    // drives counts from 1 for A:, so 3 is C:. This sets only its current directory; add_drive is
    // what makes a drive valid.
    drives[3].current_dir = "\\";
}

SimPC::~SimPC() {
    for (auto& f : files_) {
        if (f && f->f) std::fclose(f->f);
    }
    std::error_code ec;
    // Folders may have lost their owner rights, and remove_all could not empty them then. The
    // iterator enters a folder only on the increment after visiting it, so giving the rights back
    // at the visit is early enough. The error codes keep the filesystem calls from throwing out of
    // the destructor.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root_, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
}

void SimPC::add_drive(int drive, std::uint32_t bytes_per_sector, std::uint32_t sectors_per_cluster,
                      std::uint64_t total_clusters, std::uint64_t available_clusters, const std::string& label) {
    SimDrive& d = drives[static_cast<std::size_t>(drive)];
    d.valid = true;
    // Replaces the geometry whole, so a reserve set earlier is lost: set_reserve comes after this.
    d.geometry = DiskGeometry{sectors_per_cluster, bytes_per_sector, total_clusters, available_clusters};
    d.label = label;
    // '@' is the character before 'A', so drive 1 gets the folder A and drive 3 the folder C.
    fs::create_directories(root_ / std::string(1, static_cast<char>('@' + drive)));
}

void SimPC::add_drive_bytes(int drive, std::uint64_t capacity, std::uint64_t free, const std::string& label) {
    // The geometry must multiply back to the exact bytes. 1024 with 512 free becomes 2 clusters
    // with 1 free; a capacity of 1000 does not divide by 512, so it is kept as 1000 clusters of
    // one byte.
    if (capacity % 512 == 0 && free % 512 == 0) {
        add_drive(drive, 512, 1, capacity / 512, free / 512, label);
    } else {
        add_drive(drive, 1, 1, capacity, free, label);
    }
}

void SimPC::set_reserve(int drive, std::uint64_t bytes) {
    DiskGeometry& g = drives[static_cast<std::size_t>(drive)].geometry;
    // Rounds down to whole clusters: 1000 bytes on clusters of 512 reserve one. The drive must
    // have been added first, as its geometry supplies the divisor.
    g.reserved_clusters = bytes / (std::uint64_t{g.sectors_per_cluster} * g.bytes_per_sector);
}

void SimPC::type(const std::string& text, long long at_ms) {
    for (const char c : text) key(static_cast<unsigned char>(c), at_ms);
}

void SimPC::press(int scan_code, long long at_ms) {
    // A key without a character takes two bytes, a zero and then the scan code, and so two calls
    // of read_key.
    keys_.push_back({at_ms, 0});
    keys_.push_back({at_ms, scan_code});
}

// Keys are read in the order they were queued, whatever their times; one whose time has passed is
// ready at once.
void SimPC::key(int ascii, long long at_ms) { keys_.push_back({at_ms, ascii}); }

int SimPC::drive_of(const std::string& dos_path) const {
    // Gives 1 for A:, in either case of letter. current counts from 0, hence the 1 added for a
    // path without a drive.
    if (dos_path.size() >= 2 && dos_path[1] == ':') return std::toupper(static_cast<unsigned char>(dos_path[0])) - '@';
    return current + 1;
}

fs::path SimPC::host_path(const std::string& dos_path) const {
    const int drive = drive_of(dos_path);
    std::string rest = (dos_path.size() >= 2 && dos_path[1] == ':') ? dos_path.substr(2) : dos_path;
    std::vector<std::string> parts;
    auto push_parts = [&parts](const std::string& s) {
        std::string part;
        // The added backslash closes the last part, which would otherwise never be pushed.
        for (const char c : s + "\\") {
            if (c == '\\' || c == '/') {
                if (part == "..") {
                    // ".." at the top is dropped, as there is no part left to remove, so the
                    // result stays under the drive's folder.
                    if (!parts.empty()) parts.pop_back();
                } else if (!part.empty() && part != ".") {
                    parts.push_back(upper(part));
                }
                part.clear();
            } else {
                part.push_back(c);
            }
        }
    };
    // A path without a leading slash starts from the current directory of its own drive, which
    // need not be the current drive.
    if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) {
        if (drive >= 1 && drive <= 26) push_parts(drives[static_cast<std::size_t>(drive)].current_dir);
    }
    push_parts(rest);
    // Clamped because a character other than a letter before the colon gives a number outside the
    // drives; 0 leads to a folder named "@".
    fs::path p = root_ / std::string(1, static_cast<char>('@' + std::clamp(drive, 0, 26)));
    for (const auto& part : parts) p /= part;
    return p;
}

void SimPC::write_file(const std::string& dos_path, const std::string& bytes, int attributes) {
    const fs::path p = host_path(dos_path);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Kept under the host path's text, which is the key locate_file looks up. Writing here does
    // not use up write_budget.
    attributes_[p.string()] = attributes;
}

// A file that does not exist reads as an empty string; file_exists tells the two apart.
std::string SimPC::read_file(const std::string& dos_path) const {
    std::ifstream in(host_path(dos_path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool SimPC::file_exists(const std::string& dos_path) const { return fs::exists(host_path(dos_path)); }

void SimPC::set_read_only_directory(const std::string& dos_dir, bool read_only) {
    const fs::path p = host_path(dos_dir);
    fs::create_directories(p);
    // Only a mark, with the host's own permissions left alone: append_files looks it up and
    // answers EACCES for files directly in this folder.
    attributes_[p.string()] = read_only ? (kAttrDirectory | kAttrReadOnly) : kAttrDirectory;
}

// Changes the time of day without a jump in monotonic time, by taking the old reading first and
// fitting the offset to it. With a reading of 5000 and the clock set to 14:05, clock_ms_ is
// 50700000 and the offset -50695000.
void SimPC::set_date_time(int year, int month, int day, int hour, int minute, int second) {
    const long long monotonic = monotonic_ms();
    epoch_day_ = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    clock_ms_ = ((hour * 60LL + minute) * 60 + second) * 1000;
    monotonic_offset_ = monotonic - clock_ms_;
}

int SimPC::beeps() const {
    // Counts the events that speaker_on writes; the "speaker off" that follows does not start with
    // "beep".
    return static_cast<int>(std::count_if(events.begin(), events.end(), [](const SimEvent& e) { return e.what.rfind("beep", 0) == 0; }));
}

// Columns and rows count from 1, and a cell is two bytes, the character and then its attribute:
// (1, 1) is at 0 and (80, 25) at (24 * 80 + 79) * 2 = 3998.
std::uint8_t SimPC::char_at(int x, int y) const { return video[static_cast<std::size_t>(((y - 1) * 80 + (x - 1)) * 2)]; }
std::uint8_t SimPC::attr_at(int x, int y) const { return video[static_cast<std::size_t>(((y - 1) * 80 + (x - 1)) * 2 + 1)]; }

std::string SimPC::row_text(int y) const {
    std::string out;
    // The row is 80 characters but can be more bytes, since a glyph outside ASCII takes several in
    // UTF-8.
    for (int x = 1; x <= 80; ++x) out += utf8_glyph(char_at(x, y));
    return out;
}

std::string SimPC::screen_text() const {
    std::string out;
    for (int y = 1; y <= 25; ++y) {
        out += row_text(y);
        out += '\n';
    }
    return out;
}

std::string SimPC::attr_text() const {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (int y = 1; y <= 25; ++y) {
        for (int x = 1; x <= 80; ++x) {
            const std::uint8_t a = attr_at(x, y);
            // Two hex digits a cell, the high half first, so attribute 0x1F shows as "1F" and
            // column x starts at offset (x - 1) * 2 of its row.
            out.push_back(hex[a >> 4]);
            out.push_back(hex[a & 15]);
        }
        out += '\n';
    }
    return out;
}

// --- drives ----------------------------------------------------------------

int SimPC::current_drive() { return current; }

// drive counts from 0 here, while drives counts from 1. A drive that cannot be entered leaves
// current as it was, and the return value is the same either way, so a caller has to ask
// current_drive whether the change took place.
int SimPC::select_drive(int drive) {
    if (drive >= 0 && drive < 26 && drives[static_cast<std::size_t>(drive + 1)].valid &&
        !drives[static_cast<std::size_t>(drive + 1)].enter_fails) {
        current = drive;
    }
    return logical_drives;
}

// True once the drive answers. With not_ready_attempts at 2 and a handler that answers 1 each
// time, two errors are counted and the third look succeeds; any other answer, or no handler, gives
// up after the current error.
bool SimPC::raise_critical(int drive) {
    SimDrive& d = drives[static_cast<std::size_t>(drive)];
    while (d.not_ready_attempts != 0) {
        ++critical_errors;
        // A negative count is never lowered, so such a drive keeps failing for as long as the
        // handler asks to retry.
        if (d.not_ready_attempts > 0) --d.not_ready_attempts;
        if (handler_ == nullptr) return false;
        const int answer = handler_(0x00);
        handler_answers.push_back(answer);
        if (answer != 1) return false;
    }
    return true;
}

Filesystem SimPC::record_of(int drive) const {
    const SimDrive& d = drives[static_cast<std::size_t>(drive)];
    Filesystem fs = d.info;
    fs.letter = drive;
    // The reserve is part of the free clusters but not of the available ones, so the difference
    // between the two is what set_reserve put aside.
    set_figures(fs, std::uint64_t{d.geometry.sectors_per_cluster} * d.geometry.bytes_per_sector, d.geometry.total_clusters,
                d.geometry.available_clusters + d.geometry.reserved_clusters, d.geometry.available_clusters);
    fs.label = utf8_from_cp437(d.label);
    // A mount point set in info stands; otherwise drive 3 becomes "C:\".
    if (fs.mount.empty()) fs.mount = std::string(1, static_cast<char>('@' + drive)) + ":\\";
    return fs;
}

void SimPC::survey(const SurveyRequest& request, SurveyResult& out, const std::function<void(int)>& reading) {
    surveys.emplace_back(request.first, request.last);
    out = SurveyResult{};
    // The last drive is what the system reports as its number of drives.
    out.last_letter = std::min(logical_drives & 0xFF, 26);
    out.without_letter = static_cast<int>(unlettered.size());
    const auto ask = [&](int d) {
        reading(d);
        Filesystem fs = record_of(d);
        const Filesystem::Status preset = fs.status;
        // The drive is asked even when a status was set beforehand, so the critical errors and the
        // handler's answers are recorded in both cases.
        fs.status = raise_critical(d) ? Filesystem::Status::ok : Filesystem::Status::not_ready;
        // A status the test set stands, figures and all, as a host would report it.
        if (preset != Filesystem::Status::unknown) fs.status = preset;
        if (fs.status != Filesystem::Status::ok) {
            fs.size = fs.free = fs.avail = 0;
            fs.label.clear();
        } else {
            ++label_calls;
        }
        out.filesystems.push_back(std::move(fs));
    };
    for (int d = std::max(request.first, 1); d <= std::min(request.last, 26); ++d) {
        if (drives[static_cast<std::size_t>(d)].valid) ask(d);
    }
    // Those without a letter, when asked for all or by mount point.
    for (const Filesystem& fs : unlettered) {
        const bool named = std::find(request.mounts.begin(), request.mounts.end(), fs.mount) != request.mounts.end();
        if (request.unlettered || named) out.filesystems.push_back(fs);
    }
    for (const std::string& mount : request.mounts) {
        for (int d = 1; d <= 26; ++d) {
            const SimDrive& drive = drives[static_cast<std::size_t>(d)];
            const bool listed = std::any_of(out.filesystems.begin(), out.filesystems.end(),
                                            [&](const Filesystem& f) { return f.letter == d; });
            // A mount point may name a drive outside the range. One that is already in the list is
            // not asked again, which would count its errors twice and list it twice.
            if (drive.valid && record_of(d).mount == mount && !listed) ask(d);
        }
    }
    // In letter order, then those without a letter by mount point, as a host gives them.
    std::stable_sort(out.filesystems.begin(), out.filesystems.end(), [](const Filesystem& a, const Filesystem& b) {
        // Without this test the filesystems without a letter would come first, their letter being
        // 0.
        if ((a.letter == 0) != (b.letter == 0)) return a.letter != 0;
        return a.letter != 0 ? a.letter < b.letter : a.mount < b.mount;
    });
}

// --- clock -----------------------------------------------------------------

DateTime SimPC::date_time() {
    DateTime t;
    // clock_ms_ may run past midnight, and the whole days in it are carried into the date.
    // 90061230 is one day and 3661230 ms, which reads as 01:01:01.23 on the next day.
    const long long day = epoch_day_ + clock_ms_ / 86400000;
    const long long ms = clock_ms_ % 86400000;
    civil_from_days(day, t.year, t.month, t.day);
    t.hour = static_cast<int>(ms / 3600000);
    t.minute = static_cast<int>(ms / 60000 % 60);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.hundredths = static_cast<int>(ms / 10 % 100);
    return t;
}

void SimPC::pause(int ms) {
    // Noted before the clock moves, so the event carries the time at which the pause began.
    events.push_back({clock_ms_, "pause " + std::to_string(ms)});
    clock_ms_ += ms;
}

// --- files -----------------------------------------------------------------

Located SimPC::locate_file(const std::vector<std::string>& folders, const std::string& pattern, Want want) {
    // Folders are searched in the order given and the first match ends the search; when nothing
    // matches, found goes back as it was created.
    Located found;
    for (std::size_t k = 0; k < folders.size(); ++k) {
        const std::string& folder = folders[k];
        const int drive = drive_of(folder);
        // A drive that does not answer is passed over and the search goes on in the next folder.
        if (drive >= 1 && drive <= 26 && drives[static_cast<std::size_t>(drive)].valid && !raise_critical(drive)) continue;
        const fs::path dir = host_path(folder.empty() ? "." : folder);
        std::error_code ec;
        std::vector<std::string> names;
        // With the error code, a folder that does not exist gives no names instead of an
        // exception.
        for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
        // The host lists a folder in no set order; sorting makes the same file the first match on
        // every run.
        std::sort(names.begin(), names.end());
        for (const auto& n : names) {
            const fs::path p = dir / n;
            // A guess from the host, replaced by the recorded attributes where there are any.
            int attrs = fs::is_directory(p, ec) ? kAttrDirectory : kAttrArchive;
            if (auto it = attributes_.find(p.string()); it != attributes_.end()) attrs = it->second;
            // Hidden files count; system files and directories do not.
            if ((attrs & (kAttrSystem | kAttrDirectory)) != 0 || !dos_match(pattern, n)) continue;
            found.folder = static_cast<int>(k);
            found.name = n;
            if (want == Want::contents) {
                std::ifstream in(p, std::ios::binary);
                std::ostringstream text;
                text << in.rdbuf();
                found.contents = text.str();
                // A file that cannot be opened still counts as found, with EIO. An empty file is
                // no error: inserting nothing sets the fail bit of text, not of in.
                if (!in) found.error = EIO;
            }
            return found;
        }
    }
    return found;
}

int SimPC::open_file(const std::string& path) {
    const fs::path p = host_path(path);
    std::FILE* f = std::fopen(p.string().c_str(), "rb");
    if (f == nullptr) return -1;
    auto of = std::make_unique<OpenFile>();
    of->f = f;
    of->path = p;
    // The lowest closed slot is used again, so a handle number may come back for another file
    // after close_file.
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (!files_[i]) {
            files_[i] = std::move(of);
            return static_cast<int>(i);
        }
    }
    files_.push_back(std::move(of));
    return static_cast<int>(files_.size() - 1);
}

int SimPC::append_files(const std::vector<FileAppend>& pieces) {
    // Checked first, then written: a piece that fails cuts back the ones
    // written before it.
    std::vector<std::pair<fs::path, std::uintmax_t>> written;
    // Passes its argument through, so a failing exit cuts and reports in one expression. errno is
    // read into that argument before resize_file can change it.
    const auto cut_back = [&](int e) {
        std::error_code ec;
        for (const auto& [path, size] : written) fs::resize_file(path, size, ec);
        return e;
    };
    for (const FileAppend& piece : pieces) {
        const fs::path p = host_path(piece.path);
        const auto it = attributes_.find(p.parent_path().string());
        if (it != attributes_.end() && (it->second & kAttrReadOnly)) return cut_back(EACCES);
        if (!fs::exists(p.parent_path())) return cut_back(ENOENT);
        std::error_code ec;
        const auto before = fs::exists(p) ? fs::file_size(p, ec) : 0;
        std::FILE* f = std::fopen(p.string().c_str(), "ab");
        if (f == nullptr) return cut_back(errno != 0 ? errno : EIO);
        // Noted before the write, so that a piece written only in part is cut back as well.
        written.emplace_back(p, before);
        std::size_t n = piece.data.size();
        // A negative budget means no limit. With a budget of 10 and pieces of 6 and 8 bytes, the
        // first leaves 4, the second gets only 4 of its 8 bytes written, and the call ends in
        // ENOSPC.
        if (write_budget >= 0) {
            n = std::min<std::size_t>(n, static_cast<std::size_t>(write_budget));
            write_budget -= static_cast<long long>(n);
        }
        const std::size_t done = std::fwrite(piece.data.data(), 1, n, f);
        // The data may still be in the stream's buffer until here, so a write error can show up
        // only on closing.
        const bool closed = std::fclose(f) == 0;
        if (done != piece.data.size() || !closed) return cut_back(ENOSPC);
    }
    return 0;
}

int SimPC::replace_file(const std::string& path, const std::string& data) {
    const fs::path p = host_path(path);
    if (!fs::exists(p.parent_path())) return ENOENT;
    // All or nothing, unlike append_files: data over the budget is refused before anything is
    // written, and the old file stays.
    if (write_budget >= 0 && static_cast<long long>(data.size()) > write_budget) return ENOSPC;
    if (write_budget >= 0) write_budget -= static_cast<long long>(data.size());
    const fs::path tmp = p.string() + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << data;
        if (!out) return EIO;
    }
    std::error_code ec;
    // The stream was closed at the end of the block, so its data is out before the new file takes
    // the name. Until then the old content stays in place.
    fs::rename(tmp, p, ec);
    return ec ? ec.value() : 0;
}

int SimPC::make_directory(const std::string& path) {
    std::error_code ec;
    // Creates missing parent folders too, and a folder that is already there is no error.
    fs::create_directories(host_path(path), ec);
    return ec ? ec.value() : 0;
}

long SimPC::read_file(int handle, void* buffer, std::size_t size) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= files_.size() || !files_[static_cast<std::size_t>(handle)]) return -1;
    // A short count means the end of the file or an error, and 0 is what a read at the end gives;
    // -1 is kept for a handle that is not open.
    return static_cast<long>(std::fread(buffer, 1, size, files_[static_cast<std::size_t>(handle)]->f));
}

long long SimPC::seek_file(int handle, long long offset) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= files_.size() || !files_[static_cast<std::size_t>(handle)]) return -1;
    if (std::fseek(files_[static_cast<std::size_t>(handle)]->f, static_cast<long>(offset), SEEK_SET) != 0) return -1;
    return offset;
}

long long SimPC::file_size(int handle) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= files_.size() || !files_[static_cast<std::size_t>(handle)]) return -1;
    std::error_code ec;
    std::fflush(files_[static_cast<std::size_t>(handle)]->f);
    // The size is that of the file now at this path, so what append_files added after the opening
    // is counted.
    const auto s = fs::file_size(files_[static_cast<std::size_t>(handle)]->path, ec);
    return ec ? -1 : static_cast<long long>(s);
}

int SimPC::close_file(int handle) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= files_.size() || !files_[static_cast<std::size_t>(handle)]) return -1;
    const int r = std::fclose(files_[static_cast<std::size_t>(handle)]->f);
    // The slot is emptied even when closing failed, since the stream cannot be used after fclose.
    // It is not erased from the vector, which would shift the handles behind it.
    files_[static_cast<std::size_t>(handle)].reset();
    return r == 0 ? 0 : -1;
}

// --- environment and processes -----------------------------------------------

std::string SimPC::current_directory() {
    std::string dir = drives[static_cast<std::size_t>(current + 1)].current_dir;
    return std::string(1, static_cast<char>('A' + current)) + ":" + dir;
}

bool SimPC::environment(const std::string& name, std::string& value) {
    const auto it = env.find(name);
    // value is left untouched when the variable is not set.
    if (it == env.end()) return false;
    value = it->second;
    return true;
}

std::string SimPC::program_path() { return own_path; }

int SimPC::run_program(const std::string& path, const std::vector<std::string>& arguments) {
    SimLaunch l{path, arguments, current, current_directory(), blinking};
    // The list gets a copy and on_launch is given the local one, so the hook may start programs
    // itself without its argument moving when the list grows.
    launches.push_back(l);
    events.push_back({clock_ms_, "run " + path});
    if (on_launch) on_launch(*this, l);
    return 0;
}

// Unwinds the program's stack up to run_volmeter, so the process that holds the simulation goes
// on.
void SimPC::end_program(int exit_code) { throw SimExit{exit_code}; }

// --- keyboard --------------------------------------------------------------

int SimPC::read_key() {
    // A wait that found the key has been watched already.
    if (on_wait && !waited_) on_wait(*this);
    waited_ = false;
    // An empty queue is the end of input.
    if (keys_.empty()) return -1;
    const Key k = keys_.front();
    keys_.pop_front();
    ++bytes_read_;
    // Reading a key that is not due yet moves the clock on to its time, but a late key never turns
    // the clock back.
    if (k.due_ms > clock_ms_) clock_ms_ = k.due_ms;
    return k.byte;
}

bool SimPC::key_waiting() { return !keys_.empty() && keys_.front().due_ms <= clock_ms_; }

// Finds out what comes first and moves the clock there, but leaves the key in the queue for
// read_key. With the clock at 1000 and a wait of 500, a key due at 1200 gives key at 1200, while
// one due at 1600 gives timeout at 1500. A negative ms waits without limit.
KeyWait SimPC::wait_for_key(int ms) {
    if (on_wait) on_wait(*this);
    waited_ = false;
    const bool forever = ms < 0;
    const long long until = clock_ms_ + std::max(ms, 0);
    // A new size that comes before the next key, within the wait.
    if (!resizes_.empty() && bytes_read_ >= resizes_.front().after_bytes &&
        (forever || resizes_.front().due_ms <= until)) {
        const Resize r = resizes_.front();
        resizes_.pop_front();
        clock_ms_ = std::max(clock_ms_, r.due_ms);
        screen_columns = r.columns;
        screen_rows = r.rows;
        return KeyWait::resized;
    }
    // A wait without limit is the read's own: the read that follows it is
    // not watched again.
    if (key_waiting()) {
        waited_ = forever;
        return KeyWait::key;
    }
    // With no key left, a wait without limit could never end, so it reports the end of input. A
    // limited wait does so only when keyboard_ends_when_empty is set, and otherwise runs into its
    // timeout.
    if (keys_.empty() && (keyboard_ends_when_empty || forever)) {
        waited_ = forever;
        return KeyWait::ended;
    }
    if (!keys_.empty() && (forever || keys_.front().due_ms <= until)) {
        clock_ms_ = keys_.front().due_ms;
        waited_ = forever;
        return KeyWait::key;
    }
    clock_ms_ = until;
    return KeyWait::timeout;
}

void SimPC::resize(int columns, int rows, long long at_ms) {
    // Ties the new size to the keys queued before it: with 3 bytes read and 2 waiting it is held
    // back until 5 have been read, even if its time comes sooner.
    resizes_.push_back({at_ms, bytes_read_ + keys_.size(), columns, rows});
}

// --- video -----------------------------------------------------------------

void SimPC::set_cursor_position(int x, int y) {
    cursor_x = x;
    cursor_y = y;
}

void SimPC::set_cursor_lines(int start_line, int end_line) {
    cursor_start = start_line;
    cursor_end = end_line;
}

void SimPC::set_blinking(bool b) {
    blinking = b;
    events.push_back({clock_ms_, b ? "blinking" : "bright backgrounds"});
}

// Only bits 4 and 5 are ever set: both for a monochrome adapter, bit 5 alone for any other.
std::uint16_t SimPC::equipment_word() { return adapter == Adapter::monochrome ? 0x0030 : 0x0020; }

// Reports busy for a set number of reads and then clear: with 2 set, the answers are 0x80, 0x80,
// 0. This lets a loop that polls the flag be followed to its end.
std::uint8_t SimPC::screen_flag() {
    if (screen_flag_busy_reads > 0) {
        --screen_flag_busy_reads;
        return 0x80;
    }
    return 0;
}

void SimPC::speaker_on(std::uint16_t divisor) { events.push_back({clock_ms_, "beep " + std::to_string(divisor)}); }
void SimPC::speaker_off() { events.push_back({clock_ms_, "speaker off"}); }

bool SimPC::may_allocate(std::size_t) { return !allocations_fail; }

namespace {

// The samples of the log whose filesystem is id: the same mount point's
// bytes and device, and the same UUID or none (a line written before the
// UUID was known).
struct LogSample {
    HistoryId id;
    HistorySample sample;
};

std::vector<LogSample> log_samples(const fs::path& file) {
    std::vector<LogSample> out;
    std::ifstream in(file, std::ios::binary);
    SampleLine s;
    for (std::string line; std::getline(in, line);) {
        // Broken lines and those of drives that were not ready are left out, so every sample has
        // usable figures.
        if (!parse_sample_line(line, s) || !s.ok) continue;
        // The exact mount bytes identify the filesystem, not the text, which may be lossy. A line
        // without "free" uses avail in its place, so any reserve then counts as used.
        out.push_back(LogSample{HistoryId{s.mount_bytes, s.device, s.uuid, {}},
                                HistorySample{s.time_ms / 1000 * 1000, s.size, s.has_free ? s.free : s.avail, s.avail}});
    }
    return out;
}

bool belongs(const HistoryId& line, const HistoryId& id) {
    // Not symmetric: a line without a UUID matches any id of the same mount and device, but an id
    // without one does not match a line that has one.
    return line.mount == id.mount && line.device == id.device && (line.uuid == id.uuid || line.uuid.empty());
}

} // namespace

int SimPC::read_history(const HistoryRequest& q, std::vector<FilesystemHistory>& out) {
    ++history_reads;
    // One entry for each filesystem asked for, in the same order, and present even when the log
    // does not exist.
    out.assign(q.filesystems.size(), FilesystemHistory{});
    const fs::path file = host_path(q.journal);
    if (!fs::exists(file)) return ENOENT;
    const std::vector<LogSample> samples = log_samples(file);
    for (std::size_t i = 0; i < q.filesystems.size(); ++i) {
        MountHistory h = empty_history(q.origin_ms, q.utc_offset_ms);
        std::map<long long, HistorySample> days; // by local day: the last sample
        for (const LogSample& s : samples) {
            if (!belongs(s.id, q.filesystems[i])) continue;
            const long long t = s.sample.time_ms;
            // The fit is made over used bytes, size less free, and both ends of the time span
            // count.
            if (t >= q.since_ms && t <= q.until_ms) add_sample(h, t, s.sample.size - s.sample.free);
            // A negative days_since_ms asks for no daily samples, only for the fit.
            if (q.days_since_ms < 0 || t < q.days_since_ms || t > q.until_ms) continue;
            HistorySample& d = days[local_day_start(t, q.utc_offset_ms)];
            // Compares times instead of trusting the order of the lines; of two samples with the
            // same time the later line wins.
            if (d.time_ms <= t) d = s.sample;
        }
        out[i].fit = HistoryFit{h.samples, h.first_ms, h.last_ms, h.ref, h.st, h.sy, h.stt, h.sty};
        // The map is ordered by its key, so the days come out oldest first.
        for (const auto& [day, s] : days) out[i].days.push_back(s);
    }
    return 0;
}

int SimPC::history_at(const std::string& journal, const std::string& mount, std::vector<HistorySeries>& out) {
    out.clear();
    const fs::path file = host_path(journal);
    if (!fs::exists(file)) return ENOENT;
    for (const LogSample& s : log_samples(file)) {
        if (s.id.mount != mount) continue;
        auto it = std::find_if(out.begin(), out.end(), [&](const HistorySeries& x) {
            // The UUID must be equal here, unlike in belongs, so lines without one form a series
            // of their own.
            return x.id.device == s.id.device && x.id.uuid == s.id.uuid;
        });
        if (it == out.end()) it = out.insert(out.end(), HistorySeries{s.id, {}});
        it->samples.push_back(s.sample);
    }
    for (HistorySeries& x : out) {
        std::stable_sort(x.samples.begin(), x.samples.end(),
                         [](const HistorySample& a, const HistorySample& b) { return a.time_ms < b.time_ms; });
    }
    // Has to follow the sorting of the samples, as front() must be the oldest. front() exists
    // because a series is created together with its first sample.
    std::stable_sort(out.begin(), out.end(), [](const HistorySeries& a, const HistorySeries& b) {
        return a.samples.front().time_ms < b.samples.front().time_ms;
    });
    return 0;
}

int run_volmeter(SimPC& pc, const std::vector<std::string>& arguments) {
    // Program state outlives a run, so it is reset first, or a second run in the same process
    // would start with what the first one left.
    reset_program_state();
    try {
        volmeter_main(pc, arguments);
    } catch (const SimExit& e) {
        return e.code;
    }
}

} // namespace vm
