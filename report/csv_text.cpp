// CSV of the records (RFC 4180): a header of the field names, CR LF line
// ends, a field quoted when it holds a comma, a quote or a line break.
#include <algorithm>

#include "report/outputs.h"

namespace vm {

namespace {

constexpr const char* kFields[] = {
    "letter", "mount", "device", "fstype", "label", "readonly", "status", "error", "size", "free",
    "avail", "used", "reserved", "files", "files_free", "growth_per_day", "full_in_days", "mount_hex", "uuid",
};

// An inner quote is doubled and the whole wrapped in quotes, so a"b comes out as "a""b". Text
// without special characters passes unquoted.
std::string field(std::string_view raw) {
    const std::string text = valid_utf8(raw);
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// A missing value gives an empty field, which keeps no forecast apart from a forecast of 0.
std::string decimal(const std::optional<double>& v, int decimals) { return v ? decimal_text(*v, decimals) : std::string(); }

} // namespace

std::string csv_text(const std::vector<DriveRecord>& records) {
    std::string out;
    // A fleet's records name their host, in a column after the others.
    const bool hosts = std::any_of(records.begin(), records.end(), [](const DriveRecord& r) { return !r.host.empty(); });
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        if (i != 0) out += ',';
        out += kFields[i];
    }
    out += hosts ? ",host\r\n" : "\r\n";
    for (const DriveRecord& r : records) {
        std::vector<std::string> f = {
            r.letter != 0 ? std::string(1, r.letter) : std::string(), field(r.mount), field(r.device), field(r.fstype), field(r.label),
            r.readonly ? "true" : "false", status_text(r.status), field(r.error),
        };
        if (r.ok()) {
            for (const std::uint64_t v : {r.size, r.free, r.avail, r.used(), r.reserved(), r.files, r.files_free}) {
                f.push_back(std::to_string(v));
            }
            f.push_back(decimal(r.growth_per_day, 0));
            f.push_back(decimal(r.full_in_days, 1));
        }
        // Added after the columns scripts already count.
        f.resize(std::size(kFields) - 2);
        f.push_back(mount_hex(r.mount));
        f.push_back(field(r.uuid));
        if (hosts) f.push_back(field(r.host));
        for (std::size_t i = 0; i < f.size(); ++i) {
            if (i != 0) out += ',';
            out += f[i];
        }
        out += "\r\n";
    }
    return out;
}

} // namespace vm
