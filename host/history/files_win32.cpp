/*
 * Answers the history's file calls with Win32 ones, under the same contract as on POSIX: UTF-8
 * paths are widened for each call, and GetLastError codes become errno values through errno_of.
 * ReadOnlyFile and ExclusiveLock each own one handle, kept as an integer with -1 for none, and
 * close it in their destructors. Files are opened with full sharing, so that another process can
 * write, rename or delete them meanwhile.
 */
#include <windows.h>

#include <cerrno>

#include "host/history/history_files.h"

namespace vm::history {

namespace {

std::wstring wide(const std::string& utf8) {
    // The conversion fails on a length of 0, so an empty path is answered first. Otherwise one
    // call measures and a second fills.
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

int errno_of(DWORD e) {
    // What maps to ENOENT counts as a missing file in file_facts, so an unreachable network path
    // does too. Codes not listed become EIO.
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_READY: return EAGAIN;
    default: return EIO;
    }
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// 100 ns ticks since 1601 as milliseconds since 1970.
long long unix_ms(const FILETIME& t) {
    const long long ticks = static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    // A millisecond is 10000 ticks, and the constant is the milliseconds from 1601 to 1970:
    // 116444736000000000 ticks give 0.
    return ticks / 10000 - 11644473600000LL;
}

} // namespace

int file_facts(const std::string& path, FileFacts& out) {
    out = FileFacts{};
    // No access asked: the facts of a file another process holds open.
    HANDLE h = CreateFileW(wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const int e = errno_of(GetLastError());
        return e == ENOENT ? 0 : e;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    // Read before CloseHandle, which may set an error code of its own.
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (!ok) return errno_of(error);
    out.exists = true;
    out.dev = info.dwVolumeSerialNumber;
    out.ino = static_cast<long long>((static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    out.size = static_cast<long long>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    out.modified_ms = unix_ms(info.ftLastWriteTime);
    return 0;
}

bool file_exists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

ReadOnlyFile::~ReadOnlyFile() {
    // INVALID_HANDLE_VALUE is -1 as an integer, the same as the member's initial value.
    if (handle_ != -1) CloseHandle(handle_of(handle_));
}

int ReadOnlyFile::open(const std::string& path) {
    // Shared with the store that appends and the rotation that renames it.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return errno_of(GetLastError());
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return 0;
}

long long ReadOnlyFile::size() const {
    LARGE_INTEGER n{};
    return GetFileSizeEx(handle_of(handle_), &n) ? static_cast<long long>(n.QuadPart) : -1;
}

long ReadOnlyFile::read_at(long long offset, void* buffer, std::size_t n, int& error) const {
    OVERLAPPED at{};
    // The offset goes in as two 32-bit halves: 5 GiB is 0x140000000, so Offset is 0x40000000 and
    // OffsetHigh is 1.
    at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    // A long has 32 bits on Windows, so a read is held to 1 GiB, whose count fits the result. A
    // larger request comes back short.
    const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD got = 0;
    if (ReadFile(handle_of(handle_), buffer, want, &got, &at)) return static_cast<long>(got);
    const DWORD e = GetLastError();
    // With an OVERLAPPED offset, a read at the end of the file fails with this code; it is given
    // as 0 bytes, as pread does.
    if (e == ERROR_HANDLE_EOF) return 0;
    error = errno_of(e);
    return -1;
}

// Full sharing lets a second run open the file and wait at the lock, where an exclusive open would
// fail at once.
ExclusiveLock::ExclusiveLock(const std::string& path) {
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    OVERLAPPED whole{};
    // Waits; the lock goes with the handle.
    LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

ExclusiveLock::~ExclusiveLock() {
    if (handle_ != -1) CloseHandle(handle_of(handle_));
}

int rename_replacing(const std::string& from, const std::string& to) {
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : errno_of(GetLastError());
}

void remove_file(const std::string& path) { DeleteFileW(wide(path).c_str()); }

bool is_link(const std::string& path) {
    const DWORD a = GetFileAttributesW(wide(path).c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, so without the first test a missing path would
    // pass for a link.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void sleep_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

} // namespace vm::history
