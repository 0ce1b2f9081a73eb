// The files side of the host system: the file search, files read whole
// and served from memory, and what the program writes.
#include <cerrno>
#include <cstdlib>

#include "base/dos_match.h"
#include "host/paths.h"
#include "host/requests.h"
#include "host/system.h"

namespace vm::host {

namespace {

// DOS error numbers the core sees as non-zero results.
constexpr int kPathNotFound = 3;
constexpr int kInvalidDrive = 15;
constexpr int kNoMoreFiles = 18;
// The find-first attributes asked for.
constexpr int kAttrHidden = 0x02;
constexpr int kAttrVolumeLabel = 0x08;

} // namespace

int HostSystem::volume_label(int drive, std::string& found_name) {
    std::string label;
    const int r = drive_label(drive, label);
    if (r != 0) return r;
    if (label.empty()) return kNoMoreFiles;
    found_name = dos_volume_label(label);
    return 0;
}

int HostSystem::find_first(const std::string& pattern, int attribute_mask, std::string& found_name) {
    if ((attribute_mask & kAttrVolumeLabel) != 0) {
        const int drive = is_dos_letter_prefix(pattern) ? drive_of_letter(pattern[0]) : current_ + 1;
        return volume_label(drive, found_name);
    }
    std::string path;
    if (!host_path(pattern, path)) return kInvalidDrive;
    std::string dir, name;
    split_path(path, dir, name);
    if (name.empty()) return kNoMoreFiles;
    // A folder of the search is not a drive: one that does not answer is
    // passed over for the rest of the run, without a prompt.
    if (dead_dirs_.contains(dir)) return kPathNotFound;
    const bool hidden_too = (attribute_mask & kAttrHidden) != 0;
    const HelperAnswer a = search_in(dir, name, hidden_too);
    if (a.status == HelperAnswer::Status::no_start) {
        note_no_start(a.error);
        return kPathNotFound;
    }
    if (a.status != HelperAnswer::Status::done || errno_means_not_ready(a.error)) {
        dead_dirs_.insert(dir);
        note("folder " + dir + ": " + why(a) + "; skipped", true);
        return kPathNotFound;
    }
    const std::vector<std::string> answer = unpack_fields(a.data);
    for (std::size_t i = 1; i < answer.size(); ++i) note(answer[i], false);
    if (a.error == ENOENT && !answer.empty()) {
        // Listed, and no match: an open of that very name that follows
        // (where the search ended) is answered from it.
        if (name.find_first_of("*?") == std::string::npos) missed_ = {join_path(dir, name), monotonic_ms()};
        return kNoMoreFiles;
    }
    if (a.error != 0) return kPathNotFound;
    if (answer.empty() || answer[0].empty()) return kNoMoreFiles;
    found_name = answer[0];
    read_next_.reset();
    if (a.more) {
        // The file itself follows in the run, for the open that comes next.
        guard_.expect_follow_up();
        search_run_.resize(search_next_);
        read_next_ = {join_path(dir, found_name), guard_.run_id()};
    }
    return 0;
}

int HostSystem::open_file(const std::string& path, Mode mode) {
    std::string p;
    if (!host_path(path, p)) return -1;
    if (mode == Mode::append) {
        // Written when closed, as one store.
        const int h = files_.add(std::string(), true);
        write_paths_[h] = p;
        return h;
    }
    if (mode == Mode::scan) return open_windowed(p);
    const bool missed = missed_ && missed_->first == p && monotonic_ms() - missed_->second <= kMissedMs;
    missed_.reset();
    if (missed) return -1;
    std::optional<HelperAnswer> first;
    if (read_next_ && read_next_->first == p && guard_.run_pending() && guard_.run_id() == read_next_->second) {
        first = guard_.run_next(monotonic_ms() + timeout_ms_);
        if (first->status == HelperAnswer::Status::timeout) guard_.give_up_run(); // stuck in that read
        // A helper that has gone meanwhile: the file is read anew.
        if (first->status == HelperAnswer::Status::lost) first.reset();
    }
    read_next_.reset();
    Guarded g = guarded(p, request_read(p), p, first ? &*first : nullptr);
    if (g.not_ready) return -1;
    if (g.answer.error == EFBIG) note(p + ": larger than " + std::to_string(kFileCap >> 20) + " MB; not read", false);
    if (g.answer.error == EPERM) note(p + ": passed over: " + g.answer.data, false);
    if (g.answer.error != 0) return -1;
    return files_.add(std::move(g.answer.data), false);
}

// The sample log grows without bound: it is read a window at a time.
int HostSystem::open_windowed(const std::string& p) {
    const Guarded g = guarded(p, request_read_part(p, 0, 0), p);
    if (g.not_ready) return -1;
    if (g.answer.error == EPERM) note(p + ": passed over: " + g.answer.data, false);
    if (g.answer.error != 0) return -1;
    const auto fields = unpack_fields(g.answer.data);
    if (fields.size() != 2) return -1;
    const long long size = std::strtoll(fields[0].c_str(), nullptr, 10);
    return files_.add_windowed(p, size, [this](const std::string& path, long long offset, std::string& window) {
        const Guarded part = guarded(path, request_read_part(path, offset, kFileWindow), path);
        if (part.not_ready || part.answer.error != 0) return false;
        auto answer = unpack_fields(part.answer.data);
        if (answer.size() != 2) return false;
        window = std::move(answer[1]);
        return true;
    });
}

long HostSystem::read_file(int handle, void* buffer, std::size_t size) { return files_.read(handle, buffer, size); }
long HostSystem::write_file(int handle, const void* data, std::size_t size) { return files_.write(handle, data, size); }
long long HostSystem::seek_file(int handle, long long offset) { return files_.seek(handle, offset); }
long long HostSystem::file_size(int handle) { return files_.size(handle); }
int HostSystem::truncate_file(int handle, long long size) { return files_.truncate(handle, size); }

int HostSystem::close_file(int handle) {
    std::string data;
    bool writable = false;
    if (!files_.remove(handle, data, writable)) return -1;
    if (!writable) return 0;
    const std::string path = write_paths_[handle];
    write_paths_.erase(handle);
    return data.empty() || append_file(path, data) == 0 ? 0 : -1;
}

int HostSystem::append_file(const std::string& path, const std::string& data, bool wait_for_disk) {
    std::string p;
    if (!host_path(path, p)) return ENOENT;
    const Guarded g = guarded(p, request_append(p, data, wait_for_disk), "");
    if (g.not_ready) return g.answer.status == HelperAnswer::Status::done ? g.answer.error : ETIMEDOUT;
    // Planted there by someone else: the store says what it found.
    if (g.answer.error == EPERM) note(p + ": not stored: " + g.answer.data, false);
    return g.answer.error;
}

int HostSystem::replace_file(const std::string& path, const std::string& data) {
    std::string p;
    if (!host_path(path, p)) return ENOENT;
    const Guarded g = guarded(p, request_replace(p, data), "");
    if (g.not_ready) return g.answer.status == HelperAnswer::Status::done ? g.answer.error : ETIMEDOUT;
    if (g.answer.error == EPERM) note(p + ": not written: " + g.answer.data, false);
    return g.answer.error;
}

int HostSystem::make_directory(const std::string& path) {
    std::string p;
    if (!host_path(path, p)) return ENOENT;
    const Guarded g = guarded(p, request_mkdir(p), "");
    if (g.not_ready) return g.answer.status == HelperAnswer::Status::done ? g.answer.error : ETIMEDOUT;
    return g.answer.error;
}

} // namespace vm::host
