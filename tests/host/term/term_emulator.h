// A small terminal for the tests: it runs what the writer sends (cursor
// moves, colours, clears, erases, UTF-8 text and its repeats) onto a grid,
// and notes which cells were written, so a test can compare the grid with
// the cell buffer.
#pragma once

#include <algorithm>
#include <array>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "base/cp437.h"

namespace vm::host::test {

// Replays terminal output on a grid of cells. run() hands each escape sequence to escape(), which
// changes pen, cursor or cells, and each decoded character to put(), which stores it in the pen's
// look and moves the cursor. Grid, pen and cursor last from one run() to the next, so a second
// frame lands on top of the first, and untouch() between the two tells their writes apart. Input
// it cannot interpret is noted in `unknown` and does not stop the run, so a test has to check that
// list as well as the grid.
struct EmuCell {
    char32_t glyph = U' ';
    // -1 is the terminal's default colour, which SGR 39 and 49 bring back; other values are
    // palette indices.
    int fg = -1, bg = -1;
    bool bold = false, blink = false, reverse = false, underline = false;
};

class Emulator {
public:
    explicit Emulator(int columns = 80, int rows = 25)
        : kCols(columns), kRows(rows), cells(static_cast<std::size_t>(columns * rows)),
          touched(static_cast<std::size_t>(columns * rows)) {}
    const int kCols, kRows;
    std::vector<EmuCell> cells;
    // Set by printing, ECH and EL, but not by the clear (J): a cell that was only cleared counts
    // as untouched.
    std::vector<bool> touched;
    // Zero-based, while the cursor sequences count from 1.
    int x = 0, y = 0;
    bool cursor_visible = true;
    int cursor_style = 0;
    std::vector<std::string> unknown; // sequences it did not understand
    // Holds one '.' for each character, repeated ones included, so its length is the count of
    // printed characters; the glyphs are in cells.
    std::string text;                 // every printed character, in order
    int repeats = 0, erases = 0;      // REP and ECH sequences run

    EmuCell& at(int cx, int cy) { return cells[static_cast<std::size_t>(cy * kCols + cx)]; }
    void untouch() { touched.assign(touched.size(), false); }
    // Row y from column x on, without its trailing blanks (a wide
    // character's second cell adds nothing).
    std::u32string row_text(int y, int x = 0) {
        std::u32string out;
        for (int cx = x; cx < kCols; ++cx) {
            const char32_t g = at(cx, y).glyph;
            if (g != 0) out += g;
        }
        while (!out.empty() && out.back() == U' ') out.pop_back();
        return out;
    }

    // A sequence must be whole within one call: the rest of a cut one is not awaited but reported
    // as unfinished.
    void run(std::string_view s) {
        std::size_t i = 0;
        while (i < s.size()) {
            // Unsigned, or UTF-8 bytes from 0x80 up could be negative and pass for control
            // characters.
            const auto b = static_cast<unsigned char>(s[i]);
            if (b == 0x1b) {
                i = escape(s, i);
            } else if (b == 0x18 || b == 0x0E || b == 0x0F) { // CAN, shift out and in
                last_ = 0;
                ++i;
            } else if (b == '\r' || b == '\n') {
                last_ = 0;
                if (b == '\r') x = 0;
                // On the bottom row the grid does not scroll; y just stays.
                if (b == '\n' && y < kRows - 1) ++y;
                wrap_pending_ = false;
                ++i;
            } else if (b < 0x20 || b == 0x7F) {
                unknown.push_back("control " + std::to_string(b));
                last_ = 0;
                ++i;
            } else {
                const char32_t cp = utf8_decode(s, i);
                text += std::string(1, '.');
                put(cp);
                last_ = cp;
            }
        }
    }

private:
    EmuCell pen_{};
    // Set once the last column is printed: the cursor stays there and the wrap waits for the next
    // character. Filling the last cell of the screen therefore moves nothing.
    bool wrap_pending_ = false;
    // The character REP repeats: the one printed just before, with nothing
    // in between (as strict as the strictest terminal).
    char32_t last_ = 0;

    void put(char32_t cp) {
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0xFFFFFFFF) unknown.push_back("printed a control character");
        if (wrap_pending_) {
            wrap_pending_ = false;
            x = 0;
            if (y < kRows - 1) ++y;
        }
        EmuCell c = pen_;
        c.glyph = cp;
        at(x, y) = c;
        touched[static_cast<std::size_t>(y * kCols + x)] = true;
        // A wide character takes two cells (the locale must know UTF-8).
        const bool wide = cp >= 0x1100 && wcwidth(static_cast<wchar_t>(cp)) == 2;
        if (wide && x < kCols - 1) {
            ++x;
            // Glyph 0 marks the second half of a wide character. The cursor steps once here and
            // once more below, two cells in all.
            c.glyph = 0;
            at(x, y) = c;
            touched[static_cast<std::size_t>(y * kCols + x)] = true;
        }
        if (x == kCols - 1) {
            wrap_pending_ = true;
        } else {
            ++x;
        }
    }

    static std::vector<int> params(std::string_view p) {
        // Starts with one 0, so p[0] exists even for an empty body; empty fields read as 0. "1;5"
        // gives {1, 5}, and ";5" gives {0, 5}.
        std::vector<int> out{0};
        for (const char c : p) {
            if (c == ';') {
                out.push_back(0);
            } else if (c >= '0' && c <= '9') {
                out.back() = out.back() * 10 + (c - '0');
            }
        }
        return out;
    }

    void sgr(const std::vector<int>& p) {
        for (std::size_t k = 0; k < p.size(); ++k) {
            const int v = p[k];
            if (v == 0) {
                pen_ = EmuCell{};
            } else if (v == 1) {
                pen_.bold = true;
            } else if (v == 4) {
                pen_.underline = true;
            } else if (v == 5) {
                pen_.blink = true;
            } else if (v == 7) {
                pen_.reverse = true;
            } else if (v >= 30 && v <= 37) {
                pen_.fg = v - 30;
            } else if (v >= 40 && v <= 47) {
                pen_.bg = v - 40;
            } else if (v >= 90 && v <= 97) {
                // Bright colours follow the eight plain ones: 94 becomes 12.
                pen_.fg = v - 90 + 8;
            } else if (v >= 100 && v <= 107) {
                pen_.bg = v - 100 + 8;
            } else if (v == 10 || v == 11) {
                // fonts: the primary and the first alternative
            } else if (v == 39) {
                pen_.fg = -1;
            } else if (v == 49) {
                pen_.bg = -1;
            } else if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
                (v == 38 ? pen_.fg : pen_.bg) = p[k + 2];
                // Skips the two parameters just used. In 38;5;208 the 5 would otherwise be read
                // again as blink.
                k += 2;
            } else {
                unknown.push_back("sgr " + std::to_string(v));
            }
        }
    }

    // Takes the index of the ESC byte and returns the index at which run() goes on.
    std::size_t escape(std::string_view s, std::size_t i) {
        const char32_t last = last_;
        // Cleared before anything is parsed, so that any sequence between a character and REP,
        // even a colour change, makes that REP an error.
        last_ = 0;
        if (i + 1 >= s.size()) {
            unknown.push_back("lone escape");
            return i + 1;
        }
        const char kind = s[i + 1];
        if (kind == '(' || kind == ')') return i + 3; // character set
        if (kind == '=' || kind == '>' || kind == '7' || kind == '8') return i + 2;
        if (kind != '[') {
            unknown.push_back(std::string("esc ") + kind);
            return i + 2;
        }
        std::size_t j = i + 2;
        while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
        if (j >= s.size()) {
            unknown.push_back("unfinished csi");
            return j;
        }
        const std::string_view body = s.substr(i + 2, j - i - 2);
        const char final = s[j];
        const bool priv = !body.empty() && body[0] == '?';
        const auto p = params(priv ? body.substr(1) : body);
        // Repeated characters are printed ones: they wrap as those do.
        wrap_pending_ = wrap_pending_ && (final == 'm' || final == 'b');
        // A missing or zero count means 1.
        const int count = p[0] > 0 ? p[0] : 1;
        if (final == 'b' && !priv && body.find_first_not_of("0123456789") == std::string_view::npos) {
            ++repeats;
            if (last == 0) unknown.push_back("repeat with no character just before it");
            for (int k = 0; k < count && last != 0; ++k) {
                text += '.';
                put(last);
            }
            // Put back because it was cleared on entry: a second REP directly after this one
            // repeats the same character.
            last_ = last;
        } else if (final == 'X') {
            // Erased cells take the pen's background; the cursor stays.
            ++erases;
            // Stops at the row's end: 20 cells from x = 70 erase only 70 to 79.
            for (int cx = x; cx < kCols && cx < x + count; ++cx) {
                EmuCell blank;
                blank.bg = pen_.bg;
                at(cx, y) = blank;
                touched[static_cast<std::size_t>(y * kCols + cx)] = true;
            }
        } else if (final == 'C') {
            // Moves without touching cells and stops at the last column, with no wrap.
            x = std::min(x + count, kCols - 1);
        } else if (priv && final == 'c') {
            // the Linux console's cursor size
        } else if (priv && (final == 'h' || final == 'l')) {
            for (const int v : p) {
                if (v == 25) cursor_visible = final == 'h';
            }
        } else if (final == 'H') {
            // From one-based to zero-based, row first: "5;10" gives y = 4, x = 9, and an empty
            // body the top left corner.
            y = (p.size() > 0 && p[0] > 0 ? p[0] : 1) - 1;
            x = (p.size() > 1 && p[1] > 0 ? p[1] : 1) - 1;
        } else if (final == 'J') {
            // Cells return to the default look, not to the pen's background, and the cursor stays.
            for (auto& c : cells) c = EmuCell{};
        } else if (final == 'K') {
            // Takes the pen's background as ECH does, but is not counted in `erases`.
            for (int cx = x; cx < kCols; ++cx) {
                EmuCell blank;
                blank.bg = pen_.bg;
                at(cx, y) = blank;
                touched[static_cast<std::size_t>(y * kCols + cx)] = true;
            }
        } else if (final == 'm') {
            sgr(p);
        } else if (final == 'q' && body.size() >= 1 && body.back() == ' ') {
            // The blank before the q belongs to the sequence; params() skips it, so "2 q" gives 2.
            cursor_style = p[0];
        } else if (final == 'h' || final == 'l') {
            // modes: insert, keypad
        } else {
            unknown.push_back("csi " + std::string(body) + final);
        }
        return j + 1;
    }
};

} // namespace vm::host::test
