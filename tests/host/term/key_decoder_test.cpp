// Bytes from terminals to DOS key codes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "host/linux/term/key_decoder.h"
#include "host/linux/term/term_writer.h"

namespace vm::host {
namespace {

// Feeds byte strings to decode_key() and compares the status, the key code and the number of bytes
// used. Rows of Case go through check(), first with an empty KeyTable, then with one filled by
// hand; the last test calls decode_key() itself with the table built from each terminal's terminfo
// entry. Extended keys are written as X plus a number, so cursor up is X + 72.
constexpr int X = kExtended;

std::string describe(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        // Without the cast a byte such as 0xC3 would be negative where char is signed, and %02X
        // would print it as FFFFFFC3.
        const auto b = static_cast<unsigned char>(c);
        if (b == 0x1b) {
            out += "\\e";
        } else if (b < 0x20 || b >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// One input and what must come back; used counts the bytes taken from the front. The key matters
// only with status key, and used is not compared for incomplete, so the zeros in those rows are
// fillers.
struct Case {
    std::string bytes;
    Decoded::Status status;
    int key;
    std::size_t used;
};

// at_end says that no more bytes will follow, as when the escape delay has run out.
void check(const KeyTable& table, const Case& c, bool at_end, bool utf8 = true) {
    const Decoded d = decode_key(c.bytes, table, at_end, utf8);
    EXPECT_EQ(d.status, c.status) << describe(c.bytes);
    if (d.status == Decoded::Status::key) {
        EXPECT_EQ(d.key, c.key) << describe(c.bytes);
    }
    if (d.status != Decoded::Status::incomplete) {
        EXPECT_EQ(d.used, c.used) << describe(c.bytes);
    }
}

constexpr auto K = Decoded::Status::key;
constexpr auto N = Decoded::Status::nothing;
constexpr auto I = Decoded::Status::incomplete;

TEST(KeyDecoder, CommonFormsWithoutTerminfo) {
    const KeyTable none;
    // The NUL row builds its string by length, since a plain literal would end at the NUL and
    // arrive empty. The Alt+1 literal is split because "\x1b1" would be read as one hex escape.
    const Case cases[] = {
        // plain keys
        {"a", K, 'a', 1},        {"Z", K, 'Z', 1},        {"\r", K, 13, 1},        {"\n", K, 13, 1},
        {"\t", K, 9, 1},         {"\x7f", K, 8, 1},       {"\x08", K, 8, 1},       {"\x01", K, 1, 1},
        {std::string(1, '\0'), K, X + 3, 1},              {"ab", K, 'a', 1},
        // cursor block, xterm normal and application modes
        {"\x1b[A", K, X + 72, 3},  {"\x1b[B", K, X + 80, 3},  {"\x1b[C", K, X + 77, 3}, {"\x1b[D", K, X + 75, 3},
        {"\x1bOA", K, X + 72, 3},  {"\x1bOB", K, X + 80, 3},  {"\x1bOC", K, X + 77, 3}, {"\x1bOD", K, X + 75, 3},
        {"\x1b[H", K, X + 71, 3},  {"\x1b[F", K, X + 79, 3},  {"\x1bOH", K, X + 71, 3}, {"\x1bOF", K, X + 79, 3},
        {"\x1b[1~", K, X + 71, 4}, {"\x1b[4~", K, X + 79, 4}, {"\x1b[7~", K, X + 71, 4}, {"\x1b[8~", K, X + 79, 4},
        {"\x1b[5~", K, X + 73, 4}, {"\x1b[6~", K, X + 81, 4}, {"\x1b[2~", K, X + 82, 4}, {"\x1b[3~", K, X + 83, 4},
        // function keys: xterm, vt220, the Linux console
        {"\x1bOP", K, X + 59, 3},   {"\x1bOS", K, X + 62, 3},   {"\x1b[11~", K, X + 59, 5}, {"\x1b[15~", K, X + 63, 5},
        {"\x1b[17~", K, X + 64, 5}, {"\x1b[21~", K, X + 68, 5}, {"\x1b[[A", K, X + 59, 4},  {"\x1b[[E", K, X + 63, 4},
        // with Ctrl: xterm and rxvt forms
        {"\x1b[1;5F", K, X + 117, 6}, {"\x1b[1;5H", K, X + 119, 6}, {"\x1b[2;5~", K, X + 146, 6},
        {"\x1b[4;5~", K, X + 117, 6}, {"\x1b[8^", K, X + 117, 4},   {"\x1b[7^", K, X + 119, 4},
        {"\x1b[2^", K, X + 146, 4},   {"\x1bO5F", K, X + 117, 4},
        // Shift keeps the cursor keys, changes the function keys
        {"\x1b[1;2A", K, X + 72, 6}, {"\x1b[1;2P", K, X + 84, 6}, {"\x1b[Z", K, X + 15, 3},
        // Alt with a letter
        {"\x1bx", K, X + 45, 2}, {"\x1b" "1", K, X + 120, 2},
        // keypad in application mode
        {"\x1bOM", K, 13, 3}, {"\x1bOq", K, '1', 3},
        // sequences that are no key are swallowed whole
        {"\x1b[200~", N, 0, 6}, {"\x1b[I", N, 0, 3}, {"\x1b[99~", N, 0, 5},
        // one key at a time
        {"\x1b[Ab", K, X + 72, 3}, {"\x1b\x1b[A", K, 27, 1},
        // typed characters outside ASCII: their CP437 byte
        {"é", K, 0x82, 2}, {"ü", K, 0x81, 2}, {"£", K, 0x9C, 2}, {"½", K, 0xAB, 2}, {"€", N, 0, 3},
        {"\xff", N, 0, 1}, {"\x80", N, 0, 1},
    };
    // With at_end false, each row must be settled by its own bytes, without waiting: even Esc
    // followed by "\x1b[A" gives the Esc at once and uses 1 byte.
    for (const Case& c : cases) check(none, c, false);
}

TEST(KeyDecoder, EscAloneAndUnfinishedSequences) {
    const KeyTable none;
    // Before the escape delay has passed: wait for the rest.
    for (const char* s : {"\x1b", "\x1b[", "\x1b[1;5", "\x1bO", "\x1b[[", "\xC3", "\xE2\x82"}) {
        check(none, {s, I, 0, 0}, false);
    }
    // After it: a lone Esc is the Esc key, the rest follows as typed.
    check(none, {"\x1b", K, 27, 1}, true);
    // Only the Esc is used, so the "[" stays in the input to be decoded as a typed character.
    check(none, {"\x1b[", K, 27, 1}, true);
    check(none, {"\x1bO", K, 27, 1}, true);
    // Half a UTF-8 character gives no key, but its byte counts as used; with 0 used, a caller
    // would meet it again for ever.
    check(none, {"\xC3", N, 0, 1}, true);
    // With no byte to take, even the end of input leaves the status incomplete.
    check(none, {"", I, 0, 0}, true);
}

TEST(KeyDecoder, LatinOneOutsideUtf8Locales) {
    const KeyTable none;
    // With utf8 false one byte is a whole character: 0xE9 gives 0x82, the same key as the two-byte
    // é above. In UTF-8 it would begin a three-byte sequence.
    check(none, {"\xE9", K, 0x82, 1}, false, false); // é
    check(none, {"\xA3", K, 0x9C, 1}, false, false); // £
}

TEST(KeyDecoder, TableSequencesWinAndPrefixesWait) {
    KeyTable table;
    table.add("\x1b[1;5F", X + 117);
    table.add("\x1bOw", X + 79); // a keypad End of some terminal
    check(table, {"\x1bOw", K, X + 79, 3}, false);
    // This is the first table entry without its final F, so a match may still come.
    check(table, {"\x1b[1;5", I, 0, 0}, false);
    // The longer input takes the 6 bytes of the entry and leaves the x.
    check(table, {"\x1b[1;5Fx", K, X + 117, 6}, false);
}

// Every key the program reads, as each terminal's terminfo entry sends it.
TEST(KeyDecoder, TerminfoEntriesOfCommonTerminals) {
    // Backspace is expected as 8 whichever byte the terminal sends for it. The names ending in 5
    // are the Ctrl forms.
    const struct {
        const char* cap;
        int key;
    } caps[] = {
        {"kf1", X + 59},   {"kf2", X + 60},   {"kf3", X + 61},   {"kf4", X + 62},   {"kf5", X + 63},
        {"kf6", X + 64},   {"kf7", X + 65},   {"kf8", X + 66},   {"kf9", X + 67},   {"kf10", X + 68},
        {"khome", X + 71}, {"kcuu1", X + 72}, {"kpp", X + 73},   {"kcub1", X + 75}, {"kcuf1", X + 77},
        {"kend", X + 79},  {"kcud1", X + 80}, {"knp", X + 81},   {"kich1", X + 82}, {"kdch1", X + 83},
        {"kEND5", X + 117}, {"kHOM5", X + 119}, {"kIC5", X + 146}, {"kbs", 8},
    };
    const int fd = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(fd, 0);
    int tried = 0;
    for (const char* term : {"xterm-256color", "xterm", "tmux-256color", "screen", "screen-256color", "linux", "rxvt-unicode", "vt220"}) {
        if (!setup_terminfo(fd, term)) continue;
        ++tried;
        // The table and the strings below come from the entry that setup_terminfo() loaded last,
        // so they must be read before the next terminal is set up.
        const KeyTable table = terminfo_key_table();
        int found = 0;
        for (const auto& c : caps) {
            const std::string s = terminfo_string(c.cap);
            if (s.empty()) continue;
            ++found;
            const Decoded d = decode_key(s, table, false, true);
            EXPECT_EQ(d.status, Decoded::Status::key) << term << " " << c.cap << " " << describe(s);
            EXPECT_EQ(d.key, c.key) << term << " " << c.cap << " " << describe(s);
            EXPECT_EQ(d.used, s.size()) << term << " " << c.cap;
        }
        // Capabilities an entry lacks are skipped above, so without this floor an entry with no
        // keys at all would pass; 14 of the 24 listed must be there.
        EXPECT_GE(found, 14) << term;
    }
    ::close(fd);
    if (tried == 0) GTEST_SKIP() << "no terminfo entries installed";
}

} // namespace
} // namespace vm::host
