// Rules both hosts keep alike: the deadline setting, which sizes show the
// screen, and what a terminal or console too small for it shows instead.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

// The shortest deadline VOLMETER_TIMEOUT may set: less than a healthy disk
// may take would fail every drive.
inline constexpr int kMinTimeoutMs = 100;

// VOLMETER_TIMEOUT: milliseconds from 100 to 3600000; false with a message
// when malformed or too short to work. nullptr or "" leave ms as it is.
bool parse_timeout_setting(const char* value, int& ms, std::string& error);

// 80 x 25 shows the whole screen; 80 x 24 shows it without its 24th row.
bool screen_fits(int columns, int rows);

// Text broken into lines of at most width characters at blanks; a word
// longer than a line is broken where it must.
std::vector<std::string> wrap_words(const std::string& text, int width);

// The notice for a terminal (or console: what names it) of this size, in
// words wrapped to its width less one and cut to its height.
std::vector<std::string> small_screen_notice(std::string_view what, int columns, int rows);

// The keys typed while the screen does not fit mean nothing but Esc:
// takes them all (a two-byte key as one), true when one was Esc.
bool esc_among_keys(std::deque<std::uint8_t>& queue);

} // namespace vm
