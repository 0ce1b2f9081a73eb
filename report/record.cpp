/*
 * Turns a surveyed filesystem into the flat record that the text writers work from, and makes the
 * status words, hex mount points and UTC times they use. describe_record looks a drive up and
 * passes it to record_of; records_of_range does so for a span of drive numbers and drops those
 * without a survey.
 */
#include "report/record.h"

#include <cstdio>

#include "report/outputs.h"
#include "survey/drives.h"

namespace vm {

const char* status_text(Filesystem::Status s) {
    switch (s) {
    case Filesystem::Status::ok: return "ok";
    case Filesystem::Status::timeout: return "timeout";
    default: return "not ready";
    }
}

DriveRecord record_of(const Filesystem& fs) {
    DriveRecord out;
    // '@' comes just before 'A' in ASCII, so 1 gives A and 26 gives Z; any other number gives 0,
    // which the JSON shows as null.
    out.letter = fs.letter >= 1 && fs.letter <= 26 ? static_cast<char>('@' + fs.letter) : 0;
    out.host = fs.host;
    out.mount = fs.mount;
    out.device = fs.device;
    out.fstype = fs.fstype;
    out.uuid = fs.uuid;
    out.status = fs.status;
    out.readonly = fs.readonly; // from the mount table, whether it answered or not
    if (!out.ok()) {
        // A timeout says all there is in its status; an error names its errno.
        if (fs.status == Filesystem::Status::not_ready) out.error = fs.error;
        return out;
    }
    out.size = fs.size;
    out.free = fs.free;
    out.avail = fs.avail;
    out.files = fs.files;
    out.files_free = fs.files_free;
    out.label = fs.label;
    return out;
}

bool describe_record(int drive, DriveRecord& out) {
    const Filesystem* fs = surveyed_drive(drive);
    // On false, out is left as the caller had it.
    if (fs == nullptr || fs->status == Filesystem::Status::unknown) return false;
    out = record_of(*fs);
    return true;
}

std::vector<DriveRecord> records_of_range(int first, int last) {
    std::vector<DriveRecord> records;
    // The span is cut to 1 through 26, and a drive that was surveyed but did not answer still gets
    // its record.
    for (int d = first < 1 ? 1 : first; d <= last && d <= 26; ++d) {
        DriveRecord r;
        if (describe_record(d, r)) records.push_back(std::move(r));
    }
    return records;
}

std::string mount_hex(const std::string& mount) {
    // Empty for valid UTF-8, which callers take as the sign to leave the field out.
    if (valid_utf8(mount) == mount) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(mount.size() * 2);
    for (const char c : mount) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string iso_utc(long long unix_ms) {
    // Rounds down before 1970 too: -1 ms gives second -1, then day -1 with 86399 seconds, written
    // 1969-12-31T23:59:59Z.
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
