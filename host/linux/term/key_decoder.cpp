/*
 * Turns the first key at the front of a terminal's byte stream into one DOS key code and tells the
 * caller how many bytes it used. decode_key tries the terminfo sequences in the KeyTable first,
 * then hands Esc sequences to the CSI, SS3 and Alt decoders and everything else to the text
 * decoder. The escape decoders reduce a key to a Named value plus Mod bits, and named_key turns
 * that pair into a scan code. No state is kept between calls: an incomplete result uses no bytes,
 * so the caller must offer the same bytes again with more behind them, or with at_end set.
 */
#include "host/linux/term/key_decoder.h"

#include <algorithm>
#include <array>
#include <term.h>

#include "host/linux/term/term_glyphs.h"
#include "base/cp437.h"

namespace vm::host {

namespace {

// F2 to F10 have no names and are reached as F1 + n, so the function keys must stay at 0 to 11.
// The names from Home on index kBlock, so their order must match its rows.
enum Named { F1 = 0, F11 = 10, F12 = 11, Home, Up, PgUp, Left, Right, End, Down, PgDn, Ins, Del, kNamedCount };

// Scan codes of each named key: plain (and with Shift, for the cursor
// block), with Ctrl, with Alt; the function keys are computed.
struct Scans {
    int plain, ctrl, alt;
};
constexpr std::array<Scans, kNamedCount - Home> kBlock = {{
    {71, 119, 151}, // Home
    {72, 141, 152}, // Up
    {73, 132, 153}, // PgUp
    {75, 115, 155}, // Left
    {77, 116, 157}, // Right
    {79, 117, 159}, // End
    {80, 145, 160}, // Down
    {81, 118, 161}, // PgDn
    {82, 146, 162}, // Ins
    {83, 147, 163}, // Del
}};

// The bits equal those of xterm's modifier parameter less one, which lets mods_of pass them
// through without a table. Parameter 6 is 5, shift and ctrl; the meta bit is masked off.
enum Mod { none = 0, shift = 1, alt = 2, ctrl = 4 };

// A key has one code however many modifiers are held: Ctrl is tested before Alt, and Alt before
// Shift. F3 is named 2, so it gives 61 plain, 86 with Shift, 96 with Ctrl and 106 with Alt, each
// on top of kExtended. A negative named must be filtered out by the caller, as it would pass for a
// function key.
int named_key(int named, int mods) {
    int scan;
    if (named < F11) {
        scan = (mods & ctrl) ? 94 + named : (mods & alt) ? 104 + named : (mods & shift) ? 84 + named : 59 + named;
    } else if (named <= F12) {
        const int k = named - F11;
        scan = (mods & ctrl) ? 137 + k : (mods & alt) ? 139 + k : (mods & shift) ? 135 + k : 133 + k;
    } else {
        const Scans& s = kBlock[static_cast<std::size_t>(named - Home)];
        scan = (mods & ctrl) ? s.ctrl : (mods & alt) ? s.alt : s.plain;
    }
    return kExtended + scan;
}

// xterm's modifier parameter: 1 + (shift 1, alt 2, ctrl 4, meta 8).
int mods_of(int param) { return param > 1 ? (param - 1) & 7 : 0; }

// Final letter of a cursor-block or function-key sequence.
int named_of_final(char c) {
    switch (c) {
    case 'A': return Up;
    case 'B': return Down;
    case 'C': return Right;
    case 'D': return Left;
    case 'H': return Home;
    case 'F': return End;
    case 'P': return F1;
    case 'Q': return F1 + 1;
    case 'R': return F1 + 2;
    case 'S': return F1 + 3;
    default: return -1;
    }
}

// The number before ~ of the vt220 style keys.
int named_of_tilde(int n) {
    switch (n) {
    case 1: case 7: return Home;
    case 2: return Ins;
    case 3: return Del;
    case 4: case 8: return End;
    case 5: return PgUp;
    case 6: return PgDn;
    // The vt220 numbering has gaps at 16 and 22, so each run of function keys needs its own base:
    // 15 is F5 and 17 is F6.
    case 11: case 12: case 13: case 14: case 15: return F1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return F1 + 5 + (n - 17);
    case 23: return F11;
    case 24: return F12;
    default: return -1;
    }
}

// Alt with a letter or digit: the scan code of that key with Alt.
int alt_key(unsigned char c) {
    // Each row is in keyboard order and its scan codes run without a gap, so the position in the
    // row is added to the start. S is lowered to s, found at 1 in the second row, and gives 30 + 1
    // = 31.
    static constexpr std::string_view rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr int starts[] = {16, 30, 44};
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    for (int r = 0; r < 3; ++r) {
        const auto at = rows[r].find(static_cast<char>(c));
        if (at != std::string_view::npos) return kExtended + starts[r] + static_cast<int>(at);
    }
    if (c >= '1' && c <= '9') return kExtended + 120 + (c - '1');
    if (c == '0') return kExtended + 129;
    if (c == '-') return kExtended + 130;
    if (c == '=') return kExtended + 131;
    return -1;
}

Decoded make(Decoded::Status status, std::size_t used, int key = 0) {
    Decoded d;
    d.status = status;
    d.used = used;
    d.key = key;
    return d;
}
// A negative key means the bytes were understood as a unit but name no DOS key. They still count
// as used, so an unknown sequence is swallowed whole and does not leak into the input as text.
Decoded key_of(std::size_t used, int key) { return key < 0 ? make(Decoded::Status::nothing, used) : make(Decoded::Status::key, used, key); }

// ESC [ ... : parameters, intermediates, a final byte.
Decoded decode_csi(std::string_view in, bool at_end) {
    constexpr std::size_t kLongest = 32;
    // This must come before the general loop, where the second [ would count as a final byte and
    // leave the letter behind as typed text.
    if (in.size() >= 3 && in[2] == '[') { // the Linux console's F1-F5: ESC [ [ A
        if (in.size() < 4) return at_end ? make(Decoded::Status::key, 1, 27) : make(Decoded::Status::incomplete, 0);
        const char c = in[3];
        return key_of(4, c >= 'A' && c <= 'E' ? named_key(F1 + (c - 'A'), none) : -1);
    }
    std::array<int, 4> params{};
    std::size_t count = 0;
    bool digits = false;
    for (std::size_t i = 2; i < in.size(); ++i) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (b >= '0' && b <= '9') {
            // Parameters past the fourth are dropped, and the cap at 9999 keeps a long run of
            // digits from overflowing the int.
            if (count < params.size()) params[count] = std::min(params[count] * 10 + (b - '0'), 9999);
            digits = true;
        } else if (b == ';') {
            ++count;
        } else if (b >= 0x20 && b <= 0x3F) {
            // other parameter bytes and intermediates: private sequences
        } else if (b >= 0x40 && b <= 0x7E) {
            const std::size_t used = i + 1;
            // Semicolons only count the parameters they close, so the last one is added here. In
            // ESC [ 1 ; 5 A the count goes from 1 to 2, p1 is 1 and p2 is 5, which is Ctrl, and Up
            // with Ctrl gives kExtended + 141. With no parameters at all the count stays 0 and
            // both values are 0.
            if (digits || count > 0) ++count;
            const int p1 = count > 0 ? params[0] : 0;
            const int p2 = count > 1 ? params[1] : 0;
            const char final = static_cast<char>(b);
            if (final == '~' || final == '^' || final == '$' || final == '@') {
                const int named = named_of_tilde(p1);
                int mods = mods_of(p2);
                if (final == '^') mods |= ctrl; // rxvt
                if (final == '$') mods |= shift;
                if (final == '@') mods |= ctrl | shift;
                return key_of(used, named < 0 ? -1 : named_key(named, mods));
            }
            if (final == 'Z') return key_of(used, kExtended + 15); // Shift+Tab
            if (final >= 'a' && final <= 'd') {                       // rxvt Shift+arrows
                return key_of(used, named_key(named_of_final(static_cast<char>(final - 'a' + 'A')), shift));
            }
            const int named = named_of_final(final);
            return key_of(used, named < 0 ? -1 : named_key(named, mods_of(p2)));
        } else {
            // A byte that cannot be inside a sequence: the Esc stood alone.
            return make(Decoded::Status::key, 1, 27);
        }
        // Without a limit, a sequence that never ends would be reported incomplete again and
        // again. After 32 bytes with no final byte the whole run is dropped.
        if (i + 1 >= kLongest) return make(Decoded::Status::nothing, i + 1);
    }
    // When time has run out, only the Esc is used. The bytes after it stay in the input and are
    // decoded as ordinary keys by the next calls.
    return at_end ? make(Decoded::Status::key, 1, 27) : make(Decoded::Status::incomplete, 0);
}

// ESC O x: application cursor and keypad keys.
Decoded decode_ss3(std::string_view in, bool at_end) {
    std::size_t i = 2;
    int mods = 0;
    // With several digits the last one decides. For ESC O 5 P, 5 becomes Ctrl and P is F1, so the
    // scan code is 94.
    while (i < in.size() && in[i] >= '0' && in[i] <= '9') { // old xterm: ESC O 5 P
        mods = mods_of(in[i] - '0');
        ++i;
    }
    if (i >= in.size()) return at_end ? make(Decoded::Status::key, 1, 27) : make(Decoded::Status::incomplete, 0);
    const char c = in[i];
    const std::size_t used = i + 1;
    const int named = named_of_final(c);
    if (named >= 0) return key_of(used, named_key(named, mods));
    if (c >= 'a' && c <= 'd') return key_of(used, named_key(named_of_final(static_cast<char>(c - 'a' + 'A')), ctrl));
    if (c == 'M') return key_of(used, 13);
    static constexpr std::string_view keypad = "*+,-./0123456789"; // ESC O j .. ESC O y
    // The sixteen letters j to y line up with the sixteen characters of keypad: j is *, p is 0 and
    // y is 9.
    if (c >= 'j' && c <= 'y') return key_of(used, keypad[static_cast<std::size_t>(c - 'j')]);
    if (c == 'X') return key_of(used, '=');
    return make(Decoded::Status::nothing, used);
}

Decoded decode_escape(std::string_view in, bool at_end) {
    if (in.size() == 1) return at_end ? make(Decoded::Status::key, 1, 27) : make(Decoded::Status::incomplete, 0);
    const auto b = static_cast<unsigned char>(in[1]);
    if (b == '[') return decode_csi(in, at_end);
    if (b == 'O') return decode_ss3(in, at_end);
    // The tests for [ and O come first, so those two bytes open a sequence here and do not reach
    // alt_key. Other printable bytes are used together with the Esc even when alt_key has no code
    // for them.
    if (b > 0x20 && b < 0x7F) return key_of(2, alt_key(b)); // Alt with a key
    // A space, a control byte or a second Esc cannot pair with this Esc, so it is reported alone.
    // ESC ESC [ A thus gives Esc, and the next call gives Up.
    return make(Decoded::Status::key, 1, 27);
}

Decoded decode_text(std::string_view in, bool at_end, bool utf8) {
    const auto b0 = static_cast<unsigned char>(in[0]);
    if (b0 < 0x80) {
        switch (b0) {
        case 0x00: return make(Decoded::Status::key, 1, kExtended + 3); // Ctrl+@
        case 0x7F: case 0x08: return make(Decoded::Status::key, 1, 8);
        case 0x0A: case 0x0D: return make(Decoded::Status::key, 1, 13);
        default: return make(Decoded::Status::key, 1, b0);
        }
    }
    char32_t cp = b0;
    std::size_t used = 1;
    if (utf8) {
        // The lead byte tells the length of the character. A continuation byte or F8h and above
        // cannot start one, so it is dropped alone and decoding resumes at the next byte.
        const std::size_t need = b0 >= 0xF8 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
        if (need == 1) return make(Decoded::Status::nothing, 1);
        if (in.size() < need) {
            for (std::size_t i = 1; i < in.size(); ++i) {
                // A byte that is no continuation proves the character broken, so there is no use
                // in waiting. Only the bytes before it are dropped: E2h 41h loses the E2h and
                // leaves the A to be read as a key.
                if ((static_cast<unsigned char>(in[i]) & 0xC0) != 0x80) return make(Decoded::Status::nothing, i);
            }
            return at_end ? make(Decoded::Status::nothing, in.size()) : make(Decoded::Status::incomplete, 0);
        }
        std::size_t i = 0;
        cp = utf8_decode(in.substr(0, need), i);
        // After a failed decode one byte is dropped, not the whole length, so a good character
        // that starts inside the bad one is still found.
        used = cp == 0xFFFFFFFF ? 1 : i;
    }
    // Real ASCII was handled above, so a longer form that decodes below 80h makes no key and
    // cannot smuggle in a control code.
    const int byte = cp < 0x80 ? -1 : cp437_from_typed(cp);
    return key_of(used, byte);
}

} // namespace

// Keeps entries sorted longest first, which decode_key relies on to match a long sequence before a
// shorter one that begins it. As duplicates are refused, the order of the calls decides which key
// a shared sequence means.
void KeyTable::add(std::string_view bytes, int key) {
    if (bytes.empty()) return;
    for (const Entry& e : entries) {
        if (e.bytes == bytes) return; // the first definition wins
    }
    entries.push_back({std::string(bytes), key});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.bytes.size() > b.bytes.size(); });
}

KeyTable terminfo_key_table() {
    KeyTable table;
    struct Cap {
        const char* name;
        int key;
    };
    std::vector<Cap> caps = {
        {"khome", named_key(Home, none)}, {"kcuu1", named_key(Up, none)},   {"kpp", named_key(PgUp, none)},
        {"kcub1", named_key(Left, none)}, {"kcuf1", named_key(Right, none)}, {"kend", named_key(End, none)},
        {"kcud1", named_key(Down, none)}, {"knp", named_key(PgDn, none)},    {"kich1", named_key(Ins, none)},
        {"kdch1", named_key(Del, none)},  {"ka1", named_key(Home, none)},    {"ka3", named_key(PgUp, none)},
        {"kc1", named_key(End, none)},    {"kc3", named_key(PgDn, none)},    {"kent", 13},
        {"kcbt", kExtended + 15},         {"kbs", 8},
        {"kEND5", named_key(End, ctrl)},  {"kHOM5", named_key(Home, ctrl)},  {"kIC5", named_key(Ins, ctrl)},
        {"kDC5", named_key(Del, ctrl)},   {"kUP5", named_key(Up, ctrl)},     {"kDN5", named_key(Down, ctrl)},
        {"kLFT5", named_key(Left, ctrl)}, {"kRIT5", named_key(Right, ctrl)}, {"kPRV5", named_key(PgUp, ctrl)},
        {"kNXT5", named_key(PgDn, ctrl)},
    };
    // Cap holds bare pointers, so the names must outlive the list; a static array keeps the
    // c_str() results valid. Its 34 names, kf1 to kf34, are just enough for the highest index used
    // below, 24 + 9.
    static const std::array<std::string, 34> fnames = [] {
        std::array<std::string, 34> n;
        for (std::size_t i = 0; i < n.size(); ++i) n[i] = "kf" + std::to_string(i + 1);
        return n;
    }();
    for (int i = 0; i < 12; ++i) caps.push_back({fnames[static_cast<std::size_t>(i)].c_str(), named_key(F1 + i, none)});
    // xterm's numbering: kf13-kf24 with Shift, kf25-kf36 with Ctrl.
    for (int i = 0; i < 10; ++i) {
        // Only F1 to F10 are mapped with modifiers. Index 12 is kf13, F1 with Shift, and index 24
        // is kf25, F1 with Ctrl.
        caps.push_back({fnames[static_cast<std::size_t>(12 + i)].c_str(), named_key(F1 + i, shift)});
        caps.push_back({fnames[static_cast<std::size_t>(24 + i)].c_str(), named_key(F1 + i, ctrl)});
    }
    for (const Cap& c : caps) {
        const char* s = tigetstr(c.name);
        // tigetstr returns null for a capability the terminal lacks and -1 for a name that is no
        // string capability; neither may be read as text.
        if (s == nullptr || s == reinterpret_cast<char*>(-1)) continue;
        table.add(s, c.key);
    }
    return table;
}

Decoded decode_key(std::string_view input, const KeyTable& table, bool at_end, bool utf8) {
    if (input.empty()) return make(Decoded::Status::incomplete, 0);
    // The terminal's own sequences first; a proper prefix of one waits.
    for (const KeyTable::Entry& e : table.entries) {
        // This pass over the whole table comes before any match, so a short sequence does not win
        // while a longer one may still be arriving. Entries of one byte are passed over in both
        // loops and left to decode_text, which knows Backspace and Enter itself.
        if (e.bytes.size() > 1 && input.size() < e.bytes.size() && !at_end &&
            e.bytes.compare(0, input.size(), input) == 0) {
            return make(Decoded::Status::incomplete, 0);
        }
    }
    for (const KeyTable::Entry& e : table.entries) {
        if (e.bytes.size() > 1 && input.substr(0, e.bytes.size()) == e.bytes) return make(Decoded::Status::key, e.bytes.size(), e.key);
    }
    if (input[0] == '\x1b') return decode_escape(input, at_end);
    return decode_text(input, at_end, utf8);
}

} // namespace vm::host
