#include "host/linux/term/term_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string_view>

#include "host/linux/term/term_glyphs.h"
#include "host/linux/term/term_runs.h"
#include "host/linux/term/term_text.h"

namespace vm::host {

namespace {

// Per cell byte: its ASCII glyph, and the first byte that shows the same
// glyph, in UTF-8 and in ASCII (two bytes show one glyph when those agree).
struct GlyphIds {
    std::array<char, 256> ascii{};
    std::array<std::uint8_t, 256> utf8_id{}, ascii_id{};
};

GlyphIds make_glyph_ids() {
    GlyphIds t;
    std::map<std::string_view, std::uint8_t> first_utf8;
    std::array<int, 256> first_ascii;
    first_ascii.fill(-1);
    for (std::size_t b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        t.ascii[b] = glyph_ascii(byte);
        t.utf8_id[b] = first_utf8.try_emplace(glyph_utf8(byte), byte).first->second;
        int& a = first_ascii[static_cast<unsigned char>(t.ascii[b])];
        if (a < 0) a = byte;
        t.ascii_id[b] = static_cast<std::uint8_t>(a);
    }
    return t;
}

// Made when the terminal is first drawn: a run without one never needs it.
const GlyphIds& glyph_ids() {
    static const GlyphIds ids = make_glyph_ids();
    return ids;
}

} // namespace

CursorShape shape_of_lines(int start_line, int end_line) {
    if (start_line & 0x20) return CursorShape::hidden;
    return end_line - start_line >= 3 ? CursorShape::block : CursorShape::underline;
}

void TermWriter::invalidate() {
    valid_ = false;
    tx_ = ty_ = -1;
    row_end_ = false;
    pen_known_ = false;
    shape_known_ = false;
}

void TermWriter::set_size(int cols, int rows) {
    if (cols == columns_ && rows == rows_) return;
    columns_ = cols;
    rows_ = rows;
    invalidate();
}

bool TermWriter::set_side_lines(const std::vector<std::string>& texts, int marked) {
    if (texts == side_lines_ && marked == side_marked_) return false;
    side_lines_ = texts;
    side_marked_ = marked;
    return true;
}

int TermWriter::terminal_row(int y) const {
    if (rows_ >= kScreenRows) return y;
    // One row short: the 24th (the frame's bottom with the name line)
    // matters least; the status line keeps the terminal's last row.
    if (y < kScreenRows - 2) return y;
    return y == kScreenRows - 1 ? kScreenRows - 2 : -1;
}

void TermWriter::move(int x, int y, std::string& out) {
    if (tx_ == x && ty_ == y) return;
    // The start of the next row: a carriage return and a line feed, where
    // the cursor is known to be on the row above (even waiting to wrap at
    // its end).
    if (x == 0 && ty_ >= 0 && y == ty_ + 1 && (tx_ >= 0 || (row_end_ && caps_.newline_after_row_end))) {
        out += "\r\n";
    } else {
        std::string to = cap_param(caps_.cup, y, x);
        // Along the row, a move forward is often shorter than a place.
        if (ty_ == y && tx_ >= 0 && x > tx_ && !caps_.cuf.empty()) {
            std::string forward = cap_param(caps_.cuf, x - tx_);
            if (!forward.empty() && forward.size() < to.size()) to.swap(forward);
        }
        out += to;
    }
    tx_ = x;
    ty_ = y;
    row_end_ = false;
}

// The cursor went on by n columns after text; past the last column its
// place is unsure (it waits to wrap).
void TermWriter::advance(int n) {
    tx_ += n;
    if (tx_ >= columns_) {
        tx_ = -1;
        row_end_ = true;
    }
}

void TermWriter::pen(const CellLook& look, std::string& out) {
    if (pen_known_ && pen_ == look) return;
    const bool reset = !pen_known_ || (pen_.bold && !look.bold) || (pen_.blink && !look.blink) ||
                       (pen_.reverse && !look.reverse) || (pen_.underline && !look.underline) ||
                       (pen_.fg >= 0 && look.fg < 0) || (pen_.bg >= 0 && look.bg < 0);
    if (reset) {
        out += cap_plain(caps_.sgr0);
        pen_ = CellLook{};
    }
    if (look.bold && !pen_.bold) out += cap_plain(caps_.bold);
    if (look.blink && !pen_.blink) out += cap_plain(caps_.blink);
    if (look.reverse && !pen_.reverse) out += cap_plain(caps_.rev);
    if (look.underline && !pen_.underline) out += cap_plain(caps_.smul);
    const std::string fg = look.fg >= 0 && look.fg != pen_.fg ? cap_param(caps_.setaf, look.fg) : std::string();
    const std::string bg = look.bg >= 0 && look.bg != pen_.bg ? cap_param(caps_.setab, look.bg) : std::string();
    // Both colours in one SGR sequence where both are SGR sequences.
    const auto sgr = [](const std::string& s) {
        return s.size() > 3 && s.compare(0, 2, "\x1b[") == 0 && s.back() == 'm' &&
               s.find_first_not_of("0123456789;", 2) == s.size() - 1;
    };
    if (sgr(fg) && sgr(bg)) {
        out.append(fg, 0, fg.size() - 1);
        out += ';';
        out.append(bg, 2, std::string::npos);
    } else {
        out += fg;
        out += bg;
    }
    pen_ = look;
    pen_known_ = true;
}

// What a cell asks of the pen, and the character it shows (a hidden cell
// shows a blank). A blank shows only its background and a full block only
// its foreground (in ASCII it is a # that shows both): the other colour is
// taken as the pen has it, which saves a colour change.
CellLook TermWriter::needed_look(std::uint8_t& c, CellLook look) const {
    if (look.hidden) c = ' ';
    look.hidden = false;
    if (!pen_known_ || look.reverse) return look;
    if (c == ' ' || c == 0x00 || c == 0xFF) {
        if (look.underline) return look;
        look.fg = pen_.fg;
        look.bold = pen_.bold;
        look.blink = pen_.blink;
    } else if (c == 0xDB && caps_.utf8) {
        look.bg = pen_.bg;
    }
    return look;
}

std::string_view TermWriter::glyph_of(std::uint8_t c) const {
    if (caps_.utf8) return glyph_utf8(c);
    return {&glyph_ids().ascii[c], 1};
}

void TermWriter::glyph(std::uint8_t c, std::string& out) { out += glyph_of(c); }

// n cells of one glyph in the pen's look, from the cursor on.
void TermWriter::run(std::string_view g, int n, bool row_end, std::string& out) {
    RunSpot spot;
    spot.blank = !pen_.reverse && !pen_.underline;
    spot.row_end = row_end;
    if (append_run(caps_, g, n, spot, out)) advance(n);
}

void TermWriter::frame(const VideoMemory& cells, bool blinking, int cursor_x, int cursor_y, CursorShape shape,
                       std::string& out) {
    if (!valid_) {
        pen(CellLook{}, out);
        out += cap_plain(caps_.clear);
        tx_ = ty_ = 0; // clearing homes the cursor
        row_end_ = false;
        side_shown_.assign(static_cast<std::size_t>(std::max(rows_, 0)), std::string());
    }
    cells_part(cells, blinking, out);
    side_part(out);
    valid_ = true;
    shown_blinking_ = blinking;
    cursor_part(cursor_x, cursor_y, shape, out);
}

void TermWriter::cells_part(const VideoMemory& cells, bool blinking, std::string& out) {
    constexpr std::size_t row_bytes = kScreenColumns * 2;
    const bool blink_changed = valid_ && blinking != shown_blinking_;
    // The character a cell shows goes to c.
    const auto look_at = [&](std::size_t i, std::uint8_t& c) {
        c = cells[i];
        return needed_look(c, look_of(cells[i + 1], depth_, blinking));
    };
    const auto& glyph_id = caps_.utf8 ? glyph_ids().utf8_id : glyph_ids().ascii_id;
    for (int y = 0; y < kScreenRows; ++y) {
        const int ty = terminal_row(y);
        if (ty < 0) continue;
        const std::size_t row = static_cast<std::size_t>(y) * row_bytes;
        if (valid_ && !blink_changed && std::memcmp(&cells[row], &shown_[row], row_bytes) == 0) continue;
        // Where a run of one glyph may go: not into a last cell that scrolls.
        int end = std::min(kScreenColumns, columns_);
        if (ty == rows_ - 1 && caps_.last_cell_scrolls && end == columns_) --end;
        const auto changed_at = [&](std::size_t i) {
            return !valid_ || cells[i] != shown_[i] || cells[i + 1] != shown_[i + 1] ||
                   (blink_changed && (cells[i + 1] & 0x80));
        };
        // The look of the cell that ended the last run, found on the way.
        std::size_t ahead_i = cells.size();
        std::uint8_t ahead_c = 0;
        CellLook ahead_look;
        for (int x = 0; x < kScreenColumns; ++x) {
            const std::size_t i = row + static_cast<std::size_t>(x) * 2;
            if (!changed_at(i)) continue;
            if (ty == rows_ - 1 && x == columns_ - 1 && caps_.last_cell_scrolls) continue;
            if (ty_ != ty || tx_ != x) {
                // Across a short run of unchanged cells in the same colours,
                // writing them again is cheaper than moving the cursor.
                bool bridge = ty_ == ty && tx_ >= 0 && tx_ < x && x - tx_ <= 4 && pen_known_;
                std::array<std::uint8_t, 4> between{};
                for (int k = tx_; bridge && k < x; ++k) {
                    bridge = look_at(row + static_cast<std::size_t>(k) * 2, between[static_cast<std::size_t>(k - tx_)]) == pen_;
                }
                if (bridge) {
                    for (int k = tx_; k < x; ++k) glyph(between[static_cast<std::size_t>(k - tx_)], out);
                    tx_ = x;
                } else {
                    move(x, ty, out);
                }
            }
            std::uint8_t c = 0;
            CellLook look;
            if (i == ahead_i) {
                c = ahead_c;
                look = ahead_look;
            } else {
                look = look_at(i, c);
            }
            pen(look, out);
            const std::string_view g = glyph_of(c);
            // The changed cells after it that show the same glyph in the same
            // look (the same bytes surely do).
            int n = 1;
            for (std::uint8_t next = 0; x + n < end; ++n) {
                const std::size_t j = i + static_cast<std::size_t>(n) * 2;
                if (!changed_at(j)) break;
                if (cells[j] == cells[i] && cells[j + 1] == cells[i + 1]) continue;
                const CellLook next_look = look_at(j, next);
                if (next_look != pen_ || glyph_id[next] != glyph_id[c]) {
                    // Its look stays right for it while the pen stays.
                    ahead_i = j;
                    ahead_c = next;
                    ahead_look = next_look;
                    break;
                }
            }
            if (n == 1) {
                out += g;
                advance(1);
            } else {
                run(g, n, x + n >= end, out);
            }
            std::memcpy(&shown_[i], &cells[i], static_cast<std::size_t>(n) * 2);
            x += n - 1;
        }
    }
}

void TermWriter::side_part(std::string& out) {
    const int width = columns_ - kSideColumn;
    if (width <= 0) return;
    for (int r = 0; r < rows_; ++r) {
        const auto ri = static_cast<std::size_t>(r);
        // The terminal's last cell may scroll it when written.
        const int room = (r == rows_ - 1 && caps_.last_cell_scrolls) ? width - 1 : width;
        const bool marked = r == side_marked_;
        int used = 0;
        const std::string text =
            ri < side_lines_.size() ? fit_to_width(side_lines_[ri], room, caps_.utf8, used) : std::string();
        const std::string key = text.empty() && !marked ? std::string() : (marked ? "*" : " ") + text;
        if (side_shown_[ri] == key) continue;
        const bool had_text = !side_shown_[ri].empty();
        side_shown_[ri] = key;
        move(kSideColumn, r, out);
        CellLook look;
        look.reverse = marked;
        pen(look, out);
        out += text;
        advance(used);
        if (marked) {
            // The whole width stands out, not just the text.
            if (room > used) run(" ", room - used, true, out);
        } else if (had_text) {
            if (!caps_.el.empty()) {
                out += cap_plain(caps_.el);
            } else if (room > used) {
                run(" ", room - used, true, out);
            }
        }
    }
}

void TermWriter::cursor_part(int cursor_x, int cursor_y, CursorShape shape, std::string& out) {
    const int cx = cursor_x - 1;
    const int cy = cursor_y >= 1 && cursor_y <= kScreenRows ? terminal_row(cursor_y - 1) : -1;
    // A cursor on a row the terminal does not show is not shown either.
    if (cy < 0 && cursor_y >= 1 && cursor_y <= kScreenRows) shape = CursorShape::hidden;
    if (shape == CursorShape::hidden) {
        if (!shape_known_ || shape_ != shape) out += cap_plain(caps_.civis);
    } else {
        if (cx >= 0 && cx < kScreenColumns && cy >= 0) move(cx, cy, out);
        if (!shape_known_ || shape_ != shape) {
            out += cap_plain(caps_.cnorm);
            if (!caps_.ss.empty()) {
                out += cap_param(caps_.ss, shape == CursorShape::block ? 1 : 3);
            } else if (shape == CursorShape::block) {
                out += cap_plain(caps_.cvvis);
            }
        }
    }
    shape_ = shape;
    shape_known_ = true;
}

} // namespace vm::host
