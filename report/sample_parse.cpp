// One line of the sample log read back: a flat JSON object whose fields
// the forecast needs are checked for their type; anything else makes the
// line broken, never the reader.
#include <charconv>

#include "base/cp437.h"
#include "base/platform.h"
#include "report/history.h"

namespace vm {

namespace {

// A cursor over one line: each method moves i_ past what it accepts. take, peek and word skip
// blanks but leave a character they refuse in place, so the caller can try another form; after
// string or number fails, the position is somewhere inside the value and the line has to be given
// up.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    void blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
    }
    bool take(char c) {
        blanks();
        if (i_ >= s_.size() || s_[i_] != c) return false;
        ++i_;
        return true;
    }
    bool at_end() {
        blanks();
        return i_ == s_.size();
    }
    // The '\0' at the end matches none of the forms the caller tests for, so a line cut short
    // before a value is refused there.
    char peek() {
        blanks();
        return i_ < s_.size() ? s_[i_] : '\0';
    }

    // A string; text views the line itself when the string has no escapes,
    // else the decoded copy in scratch.
    bool string(std::string_view& text, std::string& scratch) {
        if (!take('"')) return false;
        const std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' && static_cast<unsigned char>(s_[i_]) >= 0x20) ++i_;
        if (i_ >= s_.size() || static_cast<unsigned char>(s_[i_]) < 0x20) return false;
        if (s_[i_] == '"') {
            // The length uses the position of the closing quote, and the increment then steps past
            // it: for "ok" at position 0, start is 1, the quote is at 3, the length 2 and i_ ends
            // at 4.
            text = s_.substr(start, i_++ - start);
            return true;
        }
        // The first backslash ends the quick path: what was read so far is copied and the loop
        // decodes the rest behind it. The assignment also drops what an earlier string left in
        // scratch.
        scratch.assign(s_.substr(start, i_ - start));
        while (i_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') {
                text = scratch;
                return true;
            }
            if (c < 0x20) return false;
            if (c != '\\') {
                scratch += static_cast<char>(c);
                continue;
            }
            if (i_ >= s_.size()) return false;
            const char e = s_[i_++];
            switch (e) {
            case '"': case '\\': case '/': scratch += e; break;
            case 'b': scratch += '\b'; break;
            case 'f': scratch += '\f'; break;
            case 'n': scratch += '\n'; break;
            case 'r': scratch += '\r'; break;
            case 't': scratch += '\t'; break;
            case 'u': {
                unsigned cp = 0;
                if (!hex4(cp)) return false;
                // Characters above U+FFFF come as two escapes. D83D and DE00 give 0x10000 + (0x3D
                // << 10) + 0x200 = 0x1F600. A half without its partner becomes U+FFFD, since UTF-8
                // has no form for it.
                if (cp >= 0xD800 && cp <= 0xDBFF && i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
                    i_ += 2;
                    unsigned low = 0;
                    if (!hex4(low)) return false;
                    cp = low >= 0xDC00 && low <= 0xDFFF ? 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00) : 0xFFFD;
                } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                    cp = 0xFFFD;
                }
                put_utf8(scratch, cp);
                break;
            }
            default: return false;
            }
        }
        return false; // cut short
    }

    // A JSON number; whole says whether it is a plain non-negative integer.
    bool number(std::string_view& text, bool& whole) {
        // Only the extent of the number is found here; the caller converts it. whole goes by the
        // spelling, so 1.0 and 1e3 are not whole although their values are.
        blanks();
        const std::size_t start = i_;
        whole = true;
        if (i_ < s_.size() && s_[i_] == '-') {
            whole = false;
            ++i_;
        }
        if (!digits(true)) return false;
        if (i_ < s_.size() && s_[i_] == '.') {
            whole = false;
            ++i_;
            if (!digits(false)) return false;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            whole = false;
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digits(false)) return false;
        }
        text = s_.substr(start, i_ - start);
        return true;
    }

    bool word(std::string_view w) {
        blanks();
        // Compares a prefix only. "truex" passes here, but the caller then finds neither a comma
        // nor a brace and refuses the line.
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }

private:
    bool digits(bool integer_part) {
        const std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        // At least one digit is needed, so "-", "1." and "1e" are refused.
        if (i_ == start) return false;
        return !(integer_part && s_[start] == '0' && i_ - start > 1); // no leading zeros
    }
    bool hex4(unsigned& v) {
        if (i_ + 4 > s_.size()) return false;
        v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            // Each digit moves the earlier ones up four bits: "00e9" ends as 0xE9.
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else return false;
        }
        return true;
    }
    static void put_utf8(std::string& out, unsigned cp) {
        char bytes[4];
        out.append(bytes, utf8_encode(cp, bytes));
    }

    // A view only: the line must outlive the reader and every text that points into it.
    std::string_view s_;
    std::size_t i_ = 0;
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits make a byte, the high half first: "c3a9" gives the bytes C3 A9. After a failure out
// may hold the bytes decoded up to the bad pair.
bool from_hex(std::string_view hex, std::string& out) {
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi << 4 | lo);
    }
    return true;
}

// The fields read, each with the JSON type it must have.
bool is_text_field(std::string_view key) {
    return key == "time" || key == "mount" || key == "status" || key == "device" || key == "uuid" || key == "mount_hex";
}
bool is_number_field(std::string_view key) { return key == "size" || key == "avail" || key == "free"; }

bool two_digits(std::string_view t, std::size_t at, int& v) {
    if (t[at] < '0' || t[at] > '9' || t[at + 1] < '0' || t[at + 1] > '9') return false;
    v = (t[at] - '0') * 10 + (t[at + 1] - '0');
    return true;
}

} // namespace

bool parse_iso_utc(std::string_view t, long long& ms) {
    // The length is tested first, which keeps the fixed positions here and in two_digits inside
    // the text.
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z') {
        return false;
    }
    int c = 0, y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!two_digits(t, 0, c) || !two_digits(t, 2, y) || !two_digits(t, 5, mo) || !two_digits(t, 8, d) ||
        !two_digits(t, 11, h) || !two_digits(t, 14, mi) || !two_digits(t, 17, s)) {
        return false;
    }
    const int year = c * 100 + y;
    // Second 60, a leap second, is accepted and lands on the first moment of the next minute. The
    // day has no upper limit here because the round trip below finds it.
    if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 60) return false;
    int yy = 0, mm = 0, dd = 0;
    // A day past the end of its month runs on into the next: 31 April has the day number of 1 May,
    // which converts back to day 1 of month 5 and so differs from what was read.
    const long long days = days_from_civil(year, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    civil_from_days(days, yy, mm, dd);
    if (dd != d || mm != mo) return false; // 31 April and the like
    // For 1970-01-02T00:01:05Z days is 1, so (24 * 60 + 1) * 60000 + 5000 = 86465000.
    ms = ((days * 24 + h) * 60 + mi) * 60000LL + s * 1000LL;
    return true;
}

// On false, out may be partly filled and must not be used. When a field occurs twice, the later
// one replaces the earlier.
bool parse_sample_line(std::string_view line, SampleLine& out) {
    Reader r(line);
    if (!r.take('{')) return false;
    bool have_time = false, have_mount = false, have_status = false, have_size = false, have_avail = false;
    bool have_hex = false;
    // Kept from line to line, so that a log costs no allocation a line.
    static thread_local std::string key_scratch, text_scratch;
    std::string_view key, text;
    // The caller may pass the same out for line after line, so leftovers are cleared. mount_bytes
    // needs no clearing: it is set before every successful return, from mount_hex or from mount.
    out.time_ms = 0;
    out.mount.clear();
    out.ok = false;
    out.size = out.avail = out.free = 0;
    out.has_free = false;
    out.device.clear();
    out.uuid.clear();
    if (r.peek() == '}') return false; // no fields at all
    do {
        // The key has a scratch of its own because it must stay readable while an escaped value is
        // decoded. A comma before the closing brace breaks the line here, as no key follows it.
        if (!r.string(key, key_scratch) || !r.take(':')) return false;
        const char c = r.peek();
        if (c == '"') {
            if (!r.string(text, text_scratch)) return false;
            if (key == "time") {
                have_time = parse_iso_utc(text, out.time_ms);
                if (!have_time) return false;
            } else if (key == "mount") {
                out.mount.assign(text);
                have_mount = true;
            } else if (key == "status") {
                out.ok = text == "ok";
                have_status = true;
            } else if (key == "device") {
                out.device.assign(text);
            } else if (key == "uuid") {
                out.uuid.assign(text);
            } else if (key == "mount_hex") {
                if (!from_hex(text, out.mount_bytes)) return false;
                have_hex = true;
            } else if (is_number_field(key)) {
                // A figure written as text breaks the line, while text under an unknown key is
                // passed over.
                return false;
            }
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::string_view n;
            bool whole = false;
            if (!r.number(n, whole)) return false;
            if (is_number_field(key)) {
                std::uint64_t v = 0;
                const auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
                // A figure must be a whole number that fits 64 bits: -1, 1.5 and 1e3 fail on
                // whole, and 18446744073709551616 is reported by from_chars as out of range.
                if (!whole || ec != std::errc{} || p != n.data() + n.size()) return false;
                (key == "size" ? out.size : key == "avail" ? out.avail : out.free) = v;
                (key == "size" ? have_size : key == "avail" ? have_avail : out.has_free) = true;
            } else if (is_text_field(key)) {
                return false;
            }
        } else if (r.word("true") || r.word("false") || r.word("null")) {
            // Unknown keys may hold these words, but a field the forecast reads may not, not even
            // null.
            if (is_text_field(key) || is_number_field(key)) return false;
        } else {
            return false; // objects, arrays and anything else do not belong in a sample
        }
    } while (r.take(','));
    if (!r.take('}') || !r.at_end()) return false;
    if (!have_time || !have_mount || !have_status) return false;
    // Figures are demanded only of a line whose status is "ok"; a drive that was not ready may be
    // logged without them.
    if (out.ok && (!have_size || !have_avail || out.avail > out.size)) return false;
    // Without mount_hex the text is itself the exact bytes, so mount_bytes can be compared in
    // either case.
    if (!have_hex) out.mount_bytes = out.mount;
    return true;
}

} // namespace vm
