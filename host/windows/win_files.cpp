/*
 * Finds, reads, appends to and replaces files by UTF-8 path, and reports most failures as errno
 * values. Appending goes through store_pieces(), which opens and locks every file before it writes
 * to any, and on a failure cuts them all back to their old ends. Replacing writes a second file
 * beside the first and renames it over the old one. open_for_reading() hands out a raw handle for
 * read_at() and size_of(), which the caller gives back with close_handle().
 */
#include "host/windows/win_files.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/dos_match.h"
#include "host/windows/win_text.h"

namespace vm::win {

namespace {

// A bare "C:" gets no separator: it means the current folder of that drive, while "C:\" would be
// its root.
std::string with_separator(std::string dir) {
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
    return dir;
}

bool is_program_name(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return ext == "COM" || ext == "EXE";
}

// Closes its handle at the end of the scope. Not copyable, as two owners would close it twice.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE x) : h(x) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

} // namespace

// Gives one matching file, the first the system lists unless a program is wanted. Folders and
// system files are passed over. No match is not an error: m.error holds a Windows code for a
// listing that failed, while read_error comes from read_whole() as an errno value.
FolderMatch match_in_folder(const std::string& folder, const std::string& pattern, Want want) {
    FolderMatch m;
    const std::string dir = with_separator(folder.empty() ? "." : folder);
    WIN32_FIND_DATAW fd{};
    // Every name, matched here as DOS matches: Windows' own wildcards also
    // match the short 8.3 names and treat dots their own way.
    HANDLE h = FindFirstFileExW(wide(dir + "*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        m.error = e == ERROR_FILE_NOT_FOUND ? 0 : e; // an empty folder (a root has no "." entry)
        return m;
    }
    std::vector<std::string> names;
    do {
        if ((fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM)) != 0) continue;
        const std::string name = narrow(fd.cFileName);
        if (dos_match(pattern, name)) names.push_back(name);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    if (names.empty()) return m;
    std::string chosen = names.front();
    if (want == Want::program) {
        // .COM before .EXE, as DOS tried them.
        std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            const auto rank = [](const std::string& n) {
                if (!is_program_name(n)) return 2;
                // The third letter from the end tells the two apart: EDIT.COM ranks 0, EDIT.EXE 1
                // and EDIT.BAT 2. The stable sort keeps the listed order within a rank.
                return n.size() >= 3 && (n[n.size() - 3] == 'C' || n[n.size() - 3] == 'c') ? 0 : 1;
            };
            return rank(a) < rank(b);
        });
        chosen = names.front();
    }
    m.found = true;
    m.name = chosen;
    if (want == Want::contents) m.read_error = read_whole(dir + chosen, m.contents);
    return m;
}

// Reads up to the size measured at the start; what is added meanwhile is left out. On any failure
// out is empty.
int read_whole(const std::string& path, std::string& out) {
    out.clear();
    Handle f(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.ok()) return errno_of(GetLastError());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(f.h, &size)) return errno_of(GetLastError());
    // Tested before the memory is taken.
    if (static_cast<std::uint64_t>(size.QuadPart) > kMostReadWhole) return EFBIG;
    out.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < out.size()) {
        DWORD n = 0;
        if (!ReadFile(f.h, out.data() + done, static_cast<DWORD>(out.size() - done), &n, nullptr)) {
            out.clear();
            return errno_of(GetLastError());
        }
        if (n == 0) break; // cut short meanwhile
        done += n;
    }
    out.resize(done);
    return 0;
}

namespace {

// A file of a store: opened (the link itself, never what it points to),
// checked, locked whole, and where it ended before the store.
struct StoreFile {
    // The destructor's body runs before the members go, so the lock is released while the handle
    // is still open.
    std::unique_ptr<Handle> f;
    OVERLAPPED whole{};
    LARGE_INTEGER end{};
    bool locked = false;
    ~StoreFile() {
        if (locked) UnlockFileEx(f->h, 0, MAXDWORD, MAXDWORD, &whole);
    }
};

// Creates the file if it is missing. Checks are made on the open handle, not the path, so the file
// checked is the one written. refused is set only where the file is turned down for its kind,
// together with EPERM.
int open_store(const std::string& path, StoreFile& out, std::string& refused) {
    out.f = std::make_unique<Handle>(CreateFileW(wide(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_DATA,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const HANDLE h = out.f->h;
    if (!out.f->ok()) return errno_of(GetLastError());
    if (GetFileType(h) != FILE_TYPE_DISK) {
        refused = "a device or a pipe";
        return EPERM;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return errno_of(GetLastError());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        refused = "a reparse point (a link or junction)";
        return EPERM;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        refused = "a folder";
        return EPERM;
    }
    if (info.nNumberOfLinks > 1) {
        refused = "a file with other links";
        return EPERM;
    }
    // Against a store running at the same time: the whole file, and more.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &out.whole)) return errno_of(GetLastError());
    // The end is measured after the lock is held, so another store cannot move it between here and
    // the write. The lock call waits if another store has the file.
    out.locked = true;
    if (!GetFileSizeEx(h, &out.end)) return errno_of(GetLastError());
    return 0;
}

// Starts from the end measured under the lock. A write of 0 bytes counts as a failure, and as a
// full disk when the system gives no error code.
int write_at_end(const StoreFile& file, const std::string& data) {
    if (!SetFilePointerEx(file.f->h, file.end, nullptr, FILE_BEGIN)) return errno_of(GetLastError());
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD n = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        if (!WriteFile(file.f->h, data.data() + done, piece, &n, nullptr) || n == 0) {
            const int e = errno_of(GetLastError());
            return e != 0 ? e : ENOSPC;
        }
        done += n;
    }
    return 0;
}

// No path may come twice in pieces: the lock belongs to a handle, so the second opening would wait
// for ever on the first.
int store_pieces(const std::vector<FileAppend>& pieces, bool flush, std::string& refused, std::string& which) {
    // Locked in the order given (every store gives the same order), all
    // written, or every file cut back to where it ended.
    std::vector<StoreFile> files(pieces.size());
    // Counts the files tried, the failed one included, so the way back covers it too if it was
    // locked.
    std::size_t opened = 0;
    int result = 0;
    for (; opened < pieces.size() && result == 0; ++opened) {
        result = open_store(pieces[opened].path, files[opened], refused);
        if (result != 0) which = pieces[opened].path;
    }
    // Starts only when every file is open and locked, so a refused file leaves the others
    // unwritten.
    for (std::size_t i = 0; i < pieces.size() && result == 0; ++i) {
        result = write_at_end(files[i], pieces[i].data);
        if (result == 0 && flush && !FlushFileBuffers(files[i].f->h)) result = errno_of(GetLastError());
        if (result != 0) which = pieces[i].path;
    }
    if (result != 0) {
        for (std::size_t i = 0; i < opened; ++i) {
            // A file without the lock was never written and may have no known end; cutting it
            // would lose its contents.
            if (!files[i].locked) continue;
            SetFilePointerEx(files[i].f->h, files[i].end, nullptr, FILE_BEGIN);
            SetEndOfFile(files[i].f->h);
        }
    }
    return result;
}

} // namespace

int append_all(const std::vector<FileAppend>& pieces, std::string& refused, std::string& which) {
    // As on Linux, not waited on to reach the disk.
    return store_pieces(pieces, false, refused, which);
}

int append_whole(const std::string& path, const std::string& data, bool flush, std::string& refused) {
    std::string which;
    return store_pieces({FileAppend{path, data}}, flush, refused, which);
}

// Readers see the old contents or the new, never a part. Until the rename, path itself is
// untouched, and each failure after the new file is opened deletes it again.
int replace_whole(const std::string& path, const std::string& data) {
    // Not ending in the name's own extension: a reader that takes every
    // *.prom of a folder never sees the half-written file.
    const std::string temp = path + ".volmeter-new";
    {
        Handle f(CreateFileW(wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f.ok()) return errno_of(GetLastError());
        std::size_t done = 0;
        int result = 0;
        while (done < data.size()) {
            DWORD n = 0;
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
            if (!WriteFile(f.h, data.data() + done, piece, &n, nullptr) || n == 0) {
                result = errno_of(GetLastError());
                if (result == 0) result = ENOSPC;
                break;
            }
            done += n;
        }
        // Flushed before the rename, so that the name does not come to point at data not yet on
        // the disk.
        if (result == 0 && !FlushFileBuffers(f.h)) result = errno_of(GetLastError());
        if (result != 0) {
            CloseHandle(f.h);
            // Closed by hand because the file, opened without sharing, cannot be deleted while
            // open; the value is reset so that the destructor does not close it again. On success
            // the inner block's end closes it before the rename.
            f.h = INVALID_HANDLE_VALUE;
            DeleteFileW(wide(temp).c_str());
            return result;
        }
    }
    if (!MoveFileExW(wide(temp).c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const int e = errno_of(GetLastError());
        DeleteFileW(wide(temp).c_str());
        return e;
    }
    return 0;
}

// Makes the missing parents first, from the top down. A path that exists but is no folder gives
// ENOTDIR.
int make_directories(const std::string& path) {
    const std::wstring p = wide(path);
    const DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
    const std::size_t cut = path.find_last_of("\\/");
    if (cut != std::string::npos && cut > 0 && !(cut == 2 && path[1] == ':')) {
        const int e = make_directories(path.substr(0, cut));
        if (e != 0) return e;
    }
    // Another process may have made it since the attributes were read; that counts as done.
    if (CreateDirectoryW(p.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return 0;
    return errno_of(GetLastError());
}

// Shares even deletion, so an open reader does not stop others from writing, renaming or deleting
// the file.
std::intptr_t open_for_reading(const std::string& path, int& error) {
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = errno_of(GetLastError());
        return -1;
    }
    error = 0;
    return reinterpret_cast<std::intptr_t>(h);
}

// The offset goes with the call, split in two halves: 0x100000005 gives OffsetHigh 1 and Offset 5.
// Returns the bytes read, 0 at or past the end, -1 on failure; it may be fewer than asked.
long read_at(std::intptr_t handle, long long offset, void* buffer, std::size_t size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    DWORD n = 0;
    // At most 1 GiB a call, which fits the 32-bit long returned.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(reinterpret_cast<HANDLE>(handle), buffer, want, &n, &at)) {
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return static_cast<long>(n);
}

long long size_of(std::intptr_t handle) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle), &size)) return -1;
    return size.QuadPart;
}

void close_handle(std::intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

std::string full_path_of(const std::string& path) {
    const std::wstring p = wide(path.empty() ? "." : path);
    // Asked for the size first, which counts the closing null; the second call's length does not.
    // The path is returned as given when either call fails, or when the result no longer fits
    // because the current folder changed in between.
    const DWORD n = GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring out(n, L'\0');
    const DWORD m = GetFullPathNameW(p.c_str(), n, out.data(), nullptr);
    if (m == 0 || m >= n) return path;
    out.resize(m);
    return narrow(out);
}

bool same_folder(const std::string& a, const std::string& b) {
    std::wstring x = wide(full_path_of(a)), y = wide(full_path_of(b));
    while (x.size() > 3 && (x.back() == L'\\' || x.back() == L'/')) x.pop_back();
    while (y.size() > 3 && (y.back() == L'\\' || y.back() == L'/')) y.pop_back();
    return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) ==
           CSTR_EQUAL;
}

} // namespace vm::win
