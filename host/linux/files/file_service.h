// The files of the Linux host: the search along folders, files read whole
// in a helper and served from memory, a log read a window at a time, and
// what the program writes; every call that touches a filesystem through
// the helpers.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/platform.h"
#include "host/linux/drives/drive_service.h"
#include "host/linux/guard/host_guard.h"

namespace vm::host {

class FileService {
public:
    FileService(HostGuard& guard, DriveService& drives) : g_(guard), drives_(drives) {}

    // Where the listings of PATH's folders are kept from one run to the
    // next: $XDG_CACHE_HOME/volmeter/listings where that folder is the
    // user's own and nobody else's to write, else ~/.cache/volmeter/listings.
    void set_listings_file(const char* xdg_cache_home, const char* home);

    Located locate_file(const std::vector<std::string>& folders, const std::string& pattern, Want want);

    int open_file(const std::string& path);
    long read_file(int handle, void* buffer, std::size_t size);
    long long seek_file(int handle, long long offset);
    long long file_size(int handle) const;
    int close_file(int handle);

    // The pieces as one store: all written, or none; the samples of a
    // journal's piece into the history beside it in the same store.
    int append_files(const std::vector<FileAppend>& pieces);
    int read_history(const HistoryRequest& request, std::vector<FilesystemHistory>& out);
    int history_at(const std::string& journal, const std::string& mount, std::vector<HistorySeries>& out);
    int replace_file(const std::string& path, const std::string& data);
    int make_directory(const std::string& path);
    // The state folder for this user and this copy of the program, asked
    // of a helper: the checks may meet a dead mount or the network.
    StateFolder state_folder(const std::string& named, const std::string& program_dir);

    // What is left to do as the program ends: the PATH listings written
    // back for the next run, by the helper after the program has gone.
    void at_exit();

private:
    // A log too large to hold: a window of it at a time.
    struct LogFile {
        std::string path;
        long long size = 0;
        long long pos = 0;
        long long window_start = 0;
        std::string window;
    };
    bool fetch(LogFile& f, long long start);
    std::string lock_wait() const;
    int store_job(Op op, const std::string& first, std::vector<std::string> fields, const char* not_done);
    int write_job(Op op, std::vector<std::string> fields, const char* not_done);

    HostGuard& g_;
    DriveService& drives_;
    std::map<int, LogFile> logs_;
    int next_handle_ = 3;
    std::string listings_file_, listings_cache_, listings_home_;
    bool listings_asked_ = false;
};

} // namespace vm::host
