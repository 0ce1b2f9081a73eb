#include "report/record.h"

#include <cstdio>

namespace vm {

const char* status_text(DriveInfo::Status s) {
    switch (s) {
    case DriveInfo::Status::ok: return "ok";
    case DriveInfo::Status::timeout: return "timeout";
    default: return "not ready";
    }
}

bool describe_record(int drive, DriveRecord& out, bool with_label) {
    Platform& p = platform();
    DriveInfo info;
    if (!p.describe_drive(drive, info) || info.status == DriveInfo::Status::unknown) return false;
    out = DriveRecord{};
    out.letter = static_cast<char>('@' + drive);
    out.mount = info.mount;
    out.device = info.device;
    out.fstype = info.fstype;
    out.status = info.status;
    if (!out.ok()) {
        // A timeout says all there is in its status; an error names its errno.
        if (info.status == DriveInfo::Status::not_ready) out.error = info.error;
        return true;
    }
    out.readonly = info.readonly;
    out.size = info.size;
    out.free = info.free;
    out.avail = info.avail;
    out.files = info.files;
    out.files_free = info.files_free;
    // A filesystem may answer with figures that do not nest (free above
    // size after a race); the derived figures must never wrap around.
    if (out.free > out.size) out.free = out.size;
    if (out.avail > out.free) out.avail = out.free;
    std::string label;
    if (with_label && p.drive_label(drive, label) == 0) out.label = label;
    return true;
}

std::vector<DriveRecord> records_of_range(int first, int last) {
    std::vector<DriveRecord> records;
    for (int d = first < 1 ? 1 : first; d <= last && d <= 26; ++d) {
        DriveRecord r;
        if (describe_record(d, r)) records.push_back(std::move(r));
    }
    return records;
}

std::string iso_utc(long long unix_ms) {
    const long long s = unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000;
    const long long days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
    const long long secs = s - days * 86400;
    int y = 0, m = 0, d = 0;
    civil_from_days(days, y, m, d);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02lld:%02lld:%02lldZ", y, m, d, secs / 3600, secs / 60 % 60,
                  secs % 60);
    return buf;
}

} // namespace vm
