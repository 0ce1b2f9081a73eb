/*
 * Edits a string in one screen row: each pass of the loop draws the field, reads a key, changes a
 * working buffer and then adjusts the scroll. The buffer keeps max_length places, with the first n
 * in use and fillers after them, so cursor, scroll and n are all positions in it. The caller's
 * string is replaced at the end, unless the edit was left with Esc. The cells saved at the start
 * are put back on every way out, as is the cursor position.
 */
#include "textwin/field.h"

#include <algorithm>
#include <vector>

#include "textwin/kit_input.h"
#include "textwin/console.h"
#include "textwin/screen.h"

namespace vm {

namespace {

// Stands in the unused places of the buffer and shows on the screen as the empty part of the
// field.
constexpr char kFiller = static_cast<char>(0xFA);

struct Cell {
    std::uint8_t c, a;
};

} // namespace

int edit_field(const FieldSpec& spec, std::string& text) {
    const int c0 = std::min<int>(spec.column, 78);
    const int row = std::min<int>(spec.row, console_screen_height());
    const int max_length = std::max<int>(spec.max_length, 1);
    const int visible = std::max<int>(spec.visible_width, 1);
    // A field narrower than its text scrolls. Otherwise it is as wide as the text may be, but ends
    // by column 78: from column 70 with a max_length of 20 it gets 9 cells, and column 79 is left
    // for the '+' mark.
    const int w = visible < max_length ? visible : std::max(std::min(max_length, 79 - c0), 1);
    const int entry_x = console_cursor_x();
    const int entry_y = console_cursor_y();

    // The cells the editor will disturb: the whole field when it is to be put
    // back, otherwise only the '+' mark's cell.
    const int first_saved = spec.restore != 0 ? c0 : c0 + w;
    std::vector<Cell> under;
    // Runs to c0 + w inclusive, one past the field, to take in the mark's cell.
    for (int x = first_saved; x <= c0 + w; ++x) under.push_back({read_char(x, row), read_attr(x, row)});

    const std::string copy = text;
    // The working buffer: the text, fillers up to max_length - 1, terminator.
    std::string buf = text.substr(0, std::min(text.find('\0'), static_cast<std::size_t>(max_length)));
    int n = static_cast<int>(buf.size());
    buf.resize(static_cast<std::size_t>(max_length), kFiller);
    buf.push_back('\0');
    auto at = [&buf](int i) -> char& { return buf[static_cast<std::size_t>(i)]; };
    int cursor = 0;
    int scroll = 0;
    bool insert = false;

    for (int x = c0; x < c0 + w; ++x) write_cell(x, row, spec.attribute, ' ');
    if (max_length > w) write_cell(c0 + w, row, spec.attribute, '+');

    auto show = [&] {
        for (int i = 0; i < w; ++i) {
            const int pos = scroll + i;
            write_char(c0 + i, row, pos < max_length ? static_cast<std::uint8_t>(at(pos)) : ' ');
        }
    };
    auto put_in = [&](char c) {
        if (insert) {
            if (n >= max_length) return;
            // From the end backwards, so that each character is moved before its place is
            // overwritten.
            for (int i = n; i > cursor; --i) at(i) = at(i - 1);
            at(cursor) = c;
            ++n;
            ++cursor;
        } else {
            write_char(c0 + cursor - scroll, row, static_cast<std::uint8_t>(c));
            at(cursor) = c;
            ++cursor;
            // Grows when typing goes past the end of the text; overwriting inside it leaves the
            // length alone.
            n = std::max(n, cursor);
        }
    };
    // pos must be below n. The place freed at the end becomes a filler: removing position 1 from
    // "abcd" leaves "acd" and one filler.
    auto remove_at = [&](int pos) {
        for (int i = pos; i < n - 1; ++i) at(i) = at(i + 1);
        at(n - 1) = kFiller;
        --n;
    };

    bool changed = true;
    int result = -1;
    while (result < 0) {
        if (changed) show();
        changed = false;
        console_goto(c0 + cursor - scroll, row);
        set_cursor_shape(insert ? 2 : 1);

        const KitKey got = kit_get_key();
        const int k = got.key;
        const std::string before = buf;
        // Without this test a keyboard that has ended would return the same empty key on every
        // pass, and the loop would not finish.
        if (k == 0 && got.scan == 0 && got.ended) {
            result = 100; // no key will ever come: leave as Esc would
        } else if (k == 13) {
            result = 0;
        } else if (k == 27) {
            result = 100;
        } else if (k == 8) {
            if (cursor > 0) {
                remove_at(cursor - 1);
                --cursor;
            }
        } else if (k >= 32 && k <= 255) {
            put_in(static_cast<char>(k));
        } else if (k == 0) {
            const int code = got.scan;
            if (code >= 59 && code <= 68) {
                // F1 to F10 have the codes 59 to 68 and return 1 to 10: F3 is 61 - 58 = 3.
                result = code - 58;
            } else {
                switch (code) {
                case 72: result = 20; break;
                case 80: result = 30; break;
                case 71: cursor = 0; break;
                case 79: cursor = n; break;
                case 75:
                    if (cursor > 0) --cursor;
                    break;
                case 77:
                    if (cursor < n) ++cursor;
                    break;
                case 82: insert = !insert; break;
                case 83:
                    if (cursor < n) remove_at(cursor);
                    break;
                case 117:
                case 119:
                    // Stops short of the last byte, which stays the terminator.
                    std::fill(buf.begin(), buf.begin() + max_length, kFiller);
                    n = 0;
                    cursor = 0;
                    if (scroll != 0) changed = true;
                    scroll = 0;
                    break;
                case 146:
                    // Goes over to insert mode and doubles the character under the cursor: with
                    // room left, "abc" with the cursor on b becomes "abbc", the cursor on the
                    // second b.
                    insert = true;
                    put_in(at(cursor));
                    break;
                default: break; // a time-out or a key without a use here
                }
            }
        }
        if (result >= 0) break;
        // After the last place is filled, the cursor stays on it, so in overwrite mode further
        // typing replaces the last character.
        cursor = std::min(cursor, max_length - 1);
        if (cursor < scroll) {
            scroll = cursor;
            changed = true;
        } else if (cursor - scroll + 1 >= w && scroll != cursor - w + 1) {
            // Puts the cursor in the last visible cell: with w = 10 and the cursor at 12, scroll
            // becomes 3 and the cursor is drawn in cell 9.
            scroll = cursor - w + 1;
            changed = true;
        }
        if (buf != before) changed = true;
    }

    // Shows the entry text again from the current scroll position, with blanks after its end. This
    // comes before the saved cells are put back, so with restore set those have the last word.
    if (result == 100) {
        console_goto(c0, row);
        for (int i = 0; i < w; ++i) {
            const auto pos = static_cast<std::size_t>(scroll + i);
            write_char(c0 + i, row, pos < copy.size() ? static_cast<std::uint8_t>(copy[pos]) : ' ');
        }
    }
    int x = first_saved;
    for (const Cell& cell : under) {
        write_char(x, row, cell.c);
        write_attr_raw(x, row, cell.a);
        ++x;
    }
    if (spec.restore == 0) {
        // Only the field's own cells: what lies beyond it is not the editor's.
        for (int i = 0; i < w; ++i) {
            if (read_char(c0 + i, row) == 0xFA) write_char(c0 + i, row, ' ');
        }
    }
    // Takes the first n characters, which leaves out the fillers and the terminator.
    if (result != 100) text.assign(buf, 0, static_cast<std::size_t>(n));
    console_goto(entry_x, entry_y);
    set_cursor_shape(0);
    return result;
}

} // namespace vm
