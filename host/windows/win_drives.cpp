/*
 * Turns drive letters, numbered 1 for A: to 26 for Z:, into the records the program lists.
 * logical_drives() says which letters are mapped, query_drive() asks one drive for its figures and
 * names, and filesystem_of() makes the record from that answer without asking the drive again. An
 * error of 0 in the answer means the figures are good.
 */
#include "host/windows/win_drives.h"

#include <windows.h>
#include <winnetwk.h>

#include "host/windows/win_text.h"

namespace vm::win {

// Windows has A: in bit 0, here it is bit 1: C: and D: come as 0xC and leave as 0x18, for which
// highest_drive() gives 4.
std::uint32_t logical_drives() { return static_cast<std::uint32_t>(GetLogicalDrives()) << 1; }

int highest_drive(std::uint32_t drives) {
    for (int d = 26; d >= 1; --d) {
        if ((drives >> d) & 1) return d;
    }
    return 0;
}

// '@' stands just before 'A', so 3 gives C:\.
std::string drive_root(int letter) { return std::string(1, static_cast<char>('@' + letter)) + ":\\"; }

namespace {

std::wstring device_name(int letter, unsigned type) {
    const std::wstring drive = {static_cast<wchar_t>(L'@' + letter), L':'};
    if (type == DRIVE_REMOTE) {
        // The share as net use shows it: \\server\share.
        wchar_t unc[1024];
        DWORD n = static_cast<DWORD>(std::size(unc));
        if (WNetGetConnectionW(drive.c_str(), unc, &n) == NO_ERROR) return unc;
    }
    wchar_t target[1024];
    // The answer can be a list of strings, the mapping in force first; the conversion stops at the
    // first null and so takes that one.
    if (QueryDosDeviceW(drive.c_str(), target, static_cast<DWORD>(std::size(target))) != 0) return target;
    return {};
}

const char* type_word(unsigned type) {
    switch (type) {
    case DRIVE_REMOVABLE: return "removable";
    case DRIVE_FIXED: return "fixed";
    case DRIVE_REMOTE: return "network";
    case DRIVE_CDROM: return "CD";
    case DRIVE_RAMDISK: return "RAM disk";
    default: return "unknown";
    }
}

} // namespace

unsigned drive_type(int letter) { return GetDriveTypeW(wide(drive_root(letter)).c_str()); }

// The free-space query decides whether the drive answers. When it fails, the volume is not asked,
// and only type, error and device are filled.
DriveAnswer query_drive(int letter) {
    DriveAnswer a;
    const std::wstring root = wide(drive_root(letter));
    a.type = GetDriveTypeW(root.c_str());
    ULARGE_INTEGER avail{}, total{}, free{};
    if (!GetDiskFreeSpaceExW(root.c_str(), &avail, &total, &free)) {
        a.error = GetLastError();
        // A failure must not carry 0, which means success to filesystem_of().
        if (a.error == ERROR_SUCCESS) a.error = ERROR_NOT_READY;
        a.device = narrow(device_name(letter, a.type));
        return a;
    }
    a.size = total.QuadPart;
    // Keeps avail <= free <= size, which per-user quotas can upset, as the total is then the
    // user's share. Size 100, free 120 and avail 110 become 100, 100 and 100.
    a.free = free.QuadPart < a.size ? free.QuadPart : a.size;
    a.avail = avail.QuadPart < a.free ? avail.QuadPart : a.free;
    wchar_t label[MAX_PATH + 1] = {};
    wchar_t fs[MAX_PATH + 1] = {};
    DWORD serial = 0, longest = 0, flags = 0;
    if (GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, &serial, &longest, &flags, fs, MAX_PATH + 1)) {
        a.label = narrow(label);
        a.fstype = narrow(fs);
        a.readonly = (flags & FILE_READ_ONLY_VOLUME) != 0;
    }
    // Stands in when the volume did not name its filesystem, though the free-space query worked.
    if (a.fstype.empty()) a.fstype = type_word(a.type);
    a.device = narrow(device_name(letter, a.type));
    return a;
}

bool means_not_ready(std::uint32_t error) {
    switch (error) {
    // Gone since it was listed, or never reachable by this user: no drive.
    case ERROR_INVALID_DRIVE:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_ACCESS_DENIED: return false;
    default: return true; // not ready, no medium, a share whose server is gone
    }
}

Filesystem filesystem_of(int letter, const DriveAnswer& a) {
    Filesystem fs;
    fs.letter = letter;
    fs.mount = drive_root(letter);
    fs.device = a.device;
    // A drive that failed has no filesystem name, so it is listed by its kind, such as CD.
    fs.fstype = a.fstype.empty() ? type_word(a.type) : a.fstype;
    if (a.error != 0) {
        fs.status = Filesystem::Status::not_ready;
        fs.error = error_text(a.error);
        return fs;
    }
    fs.status = Filesystem::Status::ok;
    fs.label = a.label;
    fs.readonly = a.readonly;
    fs.size = a.size;
    fs.free = a.free;
    fs.avail = a.avail;
    return fs;
}

} // namespace vm::win
