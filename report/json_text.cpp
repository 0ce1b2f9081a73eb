// JSON of the records: the --json document and the lines of the sample log.
#include <cmath>
#include <cstdio>

#include "report/outputs.h"

namespace vm {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// Length of the well-formed sequence that starts at s[i], 0 when there is
// none; skip is then the bytes of the maximal ill-formed part (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& skip) {
    // Plain char may be signed, and a byte such as 0xE2 would then compare as negative.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = b(i);
    skip = 1;
    if (b0 < 0x80) return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII; they and
    // stray continuation bytes end in the last branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0; // no overlong forms
        if (b0 == 0xED) hi = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        // Cut short by the end of the text: E2 82 alone leaves skip at 2, so the pair becomes one
        // replacement character.
        if (i + k >= s.size()) return 0;
        const unsigned char c = b(i + k);
        const bool fits = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
        if (!fits) return 0;
        // Counts only the bytes that fitted. In E2 82 41 the skip is 2, and the 41 is read again
        // as a plain A.
        skip = k + 1;
    }
    return n;
}

void put_number(std::string& out, std::uint64_t v) { out += std::to_string(v); }

void put_optional(std::string& out, const std::optional<double>& v, int decimals) {
    // JSON has no way to write NaN or infinity, so these become null just as a missing value does.
    out += v && std::isfinite(*v) ? decimal_text(*v, decimals) : "null";
}

} // namespace

std::string decimal_text(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string text = buf;
    // -0.3 rounded to a whole number is no negative figure.
    if (text.find_first_not_of("-0.") == std::string::npos && text[0] == '-') text.erase(0, 1);
    return text;
}

std::string valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t skip = 1;
        const std::size_t n = sequence_length(s, i, skip);
        if (n == 0) {
            out += kReplacement;
            // skip is at least 1, so the loop moves on even at a byte that begins nothing.
            i += skip;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string json_string(std::string_view bytes) {
    // Repaired before escaping, so the literal is valid UTF-8 whatever the bytes were. The repair
    // loses the original bytes, which is why the records carry mount_hex beside such a mount
    // point.
    const std::string text = valid_utf8(bytes);
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

std::string record_json(const DriveRecord& r, const std::string& time) {
    std::string out = "{";
    // Each later field brings its own leading comma, so the time must bring a trailing one to stay
    // first.
    if (!time.empty()) out += "\"time\":" + json_string(time) + ",";
    out += "\"letter\":";
    out += r.letter != 0 ? json_string(std::string(1, r.letter)) : "null";
    if (!r.host.empty()) out += ",\"host\":" + json_string(r.host);
    out += ",\"mount\":" + json_string(r.mount);
    if (const std::string hex = mount_hex(r.mount); !hex.empty()) out += ",\"mount_hex\":\"" + hex + "\"";
    out += ",\"device\":" + json_string(r.device);
    if (!r.uuid.empty()) out += ",\"uuid\":" + json_string(r.uuid);
    out += ",\"fstype\":" + json_string(r.fstype);
    out += ",\"label\":" + json_string(r.label);
    out += ",\"readonly\":";
    out += r.readonly ? "true" : "false";
    out += ",\"status\":" + json_string(status_text(r.status));
    // A record that did not answer ends with its error and has no figures at all, so a reader
    // cannot take a zero for a measured size.
    if (!r.ok()) {
        out += ",\"error\":" + json_string(r.error);
        return out + "}";
    }
    const std::pair<const char*, std::uint64_t> figures[] = {
        {"size", r.size}, {"free", r.free}, {"avail", r.avail}, {"used", r.used()},
        {"reserved", r.reserved()}, {"files", r.files}, {"files_free", r.files_free},
    };
    for (const auto& [name, value] : figures) {
        out += ",\"";
        out += name;
        out += "\":";
        put_number(out, value);
    }
    // Both fields appear whenever a forecast was tried, as null where it gave no figure. A growth
    // of 1234.6 is written as 1235 and 16.34 days as 16.3.
    if (r.has_forecast) {
        out += ",\"growth_per_day\":";
        put_optional(out, r.growth_per_day, 0);
        out += ",\"full_in_days\":";
        put_optional(out, r.full_in_days, 1);
    }
    return out + "}";
}

std::string json_document(const std::string& host, const std::string& time, const std::vector<DriveRecord>& records) {
    std::string out = "{\n  \"schema\": 1,\n  \"host\": " + json_string(host) + ",\n  \"time\": " + json_string(time) +
                      ",\n  \"drives\": [";
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The comma goes before each record but the first, which leaves none after the last; with
        // no records the brackets close on the same line.
        out += i == 0 ? "\n    " : ",\n    ";
        out += record_json(records[i]);
    }
    out += records.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

std::string history_lines(const std::vector<HistorySeries>& series) {
    std::string out;
    for (const HistorySeries& x : series) {
        // The filesystem's part of each line, the same for all of them.
        std::string id = ",\"mount\":" + json_string(x.id.mount);
        if (const std::string hex = mount_hex(x.id.mount); !hex.empty()) id += ",\"mount_hex\":\"" + hex + "\"";
        id += ",\"device\":" + json_string(x.id.device);
        if (!x.id.uuid.empty()) id += ",\"uuid\":" + json_string(x.id.uuid);
        for (const HistorySample& s : x.samples) {
            out += "{\"time\":" + json_string(iso_utc(s.time_ms)) + id;
            const std::pair<const char*, std::uint64_t> figures[] = {
                {"size", s.size}, {"free", s.free}, {"avail", s.avail}, {"used", s.size - s.free}};
            for (const auto& [name, value] : figures) {
                out += ",\"";
                out += name;
                out += "\":";
                put_number(out, value);
            }
            out += "}\n";
        }
    }
    return out;
}

std::string sample_lines(const std::vector<DriveRecord>& records, const std::string& time) {
    std::string out;
    // record_json writes no raw line break, since json_string escapes them, so each record stays
    // on one line of the log.
    for (const DriveRecord& r : records) out += record_json(r, time) + "\n";
    return out;
}

} // namespace vm
