// Key reading with an optional count-down time-out and the F1 hook; the
// status line on row 25 and its save stack.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/cp437.h"

namespace vm {

struct KeyState {
    std::uint16_t scan_code = 0;
    std::uint16_t ascii_code = 0;
    std::int16_t timeout_seconds = 0;
    std::int16_t countdown_hidden = -1;
    // The last get_key found the keyboard at its end (input closed): an
    // untimed wait then gives Esc, a timed one times out at once. Loops that
    // go on after a time-out check it so that they cannot spin for ever.
    bool keyboard_ended = false;
    // A key of the screen's own that closed a notice, to be the next
    // get_key's (0 for none): a scan code.
    std::uint16_t kept_scan_code = 0;
};

inline constexpr int kStatusLevels = 5;
inline constexpr auto kLoadingHints = cp437("\x11!-Please\u00A0Wait,\u00A0Loading\u00A0Program-Reading\u00A0Data...");
static_assert(kLoadingHints.size() == 47);

struct StatusLine {
    // character and attribute of columns 1-79 of row 25, per level
    std::array<std::array<std::uint8_t, 79 * 2>, kStatusLevels> saved{};
    int depth = 0;
    int refused = 0; // saves beyond the stack, each paired with a restore that does nothing
    // Shown while the program loads; start-up cuts it to its first 14
    // characters, which the help viewer shows while it reads a page.
    std::string loading_hints = std::string(kLoadingHints.view());
};

extern KeyState key_state;
extern StatusLine status_line;


// What F1 opens inside a key wait; the help viewer unless a test sets another.
using HelpHook = void (*)();
extern HelpHook help_hook;
// What a key wait calls when the screen changed its size (the lines
// beside the screen are laid out again); none when null.
using ResizeHook = void (*)();
extern ResizeHook resize_hook;

int get_key();
// After a notice that came by itself has closed: when the key that closed
// it is one of the screen's own (a function or cursor key), the next
// get_key gives it again, so that F6 pressed at once is not lost.
void pass_on_closing_key();
void set_key_timeout(int seconds, int hidden);
void clear_key_timeout();
void draw_status_line(std::string_view text);
void save_status_line();
void restore_status_line();

} // namespace vm
