// Files on Windows: the search of one folder with DOS matching, files read
// whole, a log read in pieces, and what the program writes. Each of these
// may block on a drive that does not answer; the system runs them on the
// drive's worker (host/windows/win_guard.h).
#pragma once

#include <cstdint>
#include <string>

#include "base/platform.h"

namespace vm::win {

// What the search of one folder found.
struct FolderMatch {
    std::uint32_t error = 0; // the folder could not be listed (0: it was)
    bool found = false;
    std::string name;        // as the folder spells it
    std::string contents;    // Want::contents
    int read_error = 0;      // errno value: the contents could not be read
};
// Hidden files count; directories and system files do not. A program is
// a .COM or .EXE match before any other (CreateProcessW runs no other
// kind without a command interpreter).
FolderMatch match_in_folder(const std::string& folder, const std::string& pattern, Want want);

// The largest file read whole (help, configuration).
inline constexpr std::uint64_t kMostReadWhole = 16u << 20;
// The whole file, or an errno value.
int read_whole(const std::string& path, std::string& out);

// Appends as one piece under a lock on the whole file: all of it lands or
// the file is cut back to where it was. Never through a reparse point (a
// link or junction put where the store goes), a device or a pipe, nor into
// a file with other names (hard links). 0, or an errno value; EPERM with
// why in refused.
int append_whole(const std::string& path, const std::string& data, bool flush, std::string& refused);
// The pieces as one store: every file checked and locked in the order
// given, then all written, or each cut back to where it ended. EPERM with
// why in refused and the file in which.
int append_all(const std::vector<FileAppend>& pieces, std::string& refused, std::string& which);
// Writes a file beside path and renames it over path.
int replace_whole(const std::string& path, const std::string& data);
// The directory and its missing parents; 0 when it exists afterwards.
int make_directories(const std::string& path);

// A file opened for reading in pieces (the sample log): its handle as an
// integer, or -1 with the errno value in error.
std::intptr_t open_for_reading(const std::string& path, int& error);
long read_at(std::intptr_t handle, long long offset, void* buffer, std::size_t size);
long long size_of(std::intptr_t handle);
void close_handle(std::intptr_t handle);

// path made absolute from the current directory, without asking any drive.
std::string full_path_of(const std::string& path);
// Two paths of one folder, compared as Windows does (case, a last \).
bool same_folder(const std::string& a, const std::string& b);

} // namespace vm::win
