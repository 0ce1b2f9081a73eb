#include "interact/keyboard.h"
#include "base/program_state.h"

#include <algorithm>

#include "base/platform.h"
#include "interact/help_file.h"
#include "interact/help_viewer.h"
#include "interact/message.h"
#include "textwin/kit_input.h"
#include "textwin/screen.h"

namespace vm {

VM_PROGRAM_WIDE(KeyState, key_state)
VM_PROGRAM_WIDE(StatusLine, status_line)
VM_PROGRAM_WIDE(HelpHook, help_hook, &show_help)
VM_PROGRAM_WIDE(ResizeHook, resize_hook, nullptr)


namespace {

constexpr int kEsc = 27;
constexpr int kF1 = 59;
constexpr int kStatusRow = 25;
constexpr int kCountdownColumn = 80;
constexpr int kHintColumns = 79;

// One key through the console: an extended key announces itself with a 0.
// A keyboard that has reached its end answers Esc, so no wait hangs.
void read_one_key() {
    Platform& p = platform();
    const int b = p.read_key();
    if (b < 0) {
        key_state.keyboard_ended = true;
        key_state.ascii_code = kEsc;
    } else if (b != 0) {
        key_state.ascii_code = static_cast<std::uint16_t>(b & 0xFF);
    } else {
        const int code = p.read_key();
        if (code < 0) {
            key_state.keyboard_ended = true;
            key_state.ascii_code = kEsc;
        } else {
            key_state.scan_code = static_cast<std::uint16_t>(code & 0xFF);
        }
    }
}

// Waits for one key under the time-out in force; false when the time ran
// out (or the keyboard ended) without a key. Whole seconds are counted, as
// a clock of seconds would, but on the monotonic clock: setting the date
// or a change of daylight saving time must neither end the wait at once
// nor make it last an hour.
void screen_resized() {
    if (resize_hook != nullptr) resize_hook();
}

bool wait_for_one_key() {
    Platform& p = platform();
    if (key_state.timeout_seconds <= 0) {
        // No limit: the wait still wakes for a new screen size.
        while (p.wait_for_key(-1) == KeyWait::resized) screen_resized();
        read_one_key();
        return true;
    }
    const bool shown = key_state.countdown_hidden == 0;
    const long long deadline = p.monotonic_ms() / 1000 + key_state.timeout_seconds;
    const std::uint8_t kept_char = read_char(kCountdownColumn, kStatusRow);
    const std::uint8_t kept_attr = read_attr(kCountdownColumn, kStatusRow);
    bool drawn = false;
    bool timed_out = false;
    bool upper_half = false;
    long long last_second = -1;
    while (!p.key_waiting()) {
        const long long now_ms = p.monotonic_ms();
        const long long now = now_ms / 1000;
        const long long remaining = deadline - now;
        if (remaining <= 0) {
            timed_out = true;
            break;
        }
        if (now != last_second && shown) {
            std::uint8_t c;
            if (remaining < 10) {
                c = static_cast<std::uint8_t>('0' + remaining);
            } else {
                c = upper_half ? 0xDF : 0xDC;
                upper_half = !upper_half;
            }
            write_cell(kCountdownColumn, kStatusRow, 0x0F, c);
            drawn = true;
        }
        last_second = now;
        // Sleep until the next second shows, or a key comes.
        const KeyWait w = p.wait_for_key(static_cast<int>(std::max(1000 - now_ms % 1000, 1LL)));
        if (w == KeyWait::ended) {
            key_state.keyboard_ended = true;
            timed_out = true;
            break;
        }
        if (w == KeyWait::resized) screen_resized();
    }
    if (drawn) {
        write_char(kCountdownColumn, kStatusRow, kept_char);
        write_attr_raw(kCountdownColumn, kStatusRow, kept_attr);
    }
    if (timed_out) return false;
    read_one_key();
    return true;
}

} // namespace

int get_key() {
    key_state.keyboard_ended = false;
    key_state.scan_code = 0;
    key_state.ascii_code = 0;
    if (key_state.kept_scan_code != 0) {
        key_state.scan_code = key_state.kept_scan_code;
        key_state.kept_scan_code = 0;
        return 0;
    }
    while (key_state.scan_code == 0 && key_state.ascii_code == 0) {
        if (!wait_for_one_key()) {
            key_state.scan_code = 0;
            key_state.ascii_code = 0;
            return 0;
        }
        if (key_state.scan_code == kF1) {
            if (help_hook != nullptr) help_hook();
            key_state.scan_code = 0;
            key_state.ascii_code = 0;
        }
    }
    return key_state.ascii_code;
}

void pass_on_closing_key() {
    if (key_state.ascii_code == 0 && key_state.scan_code != 0 && !key_state.keyboard_ended) {
        key_state.kept_scan_code = key_state.scan_code;
    }
}

void set_key_timeout(int seconds, int hidden) {
    key_state.timeout_seconds = static_cast<std::int16_t>(seconds);
    key_state.countdown_hidden = static_cast<std::int16_t>(hidden);
}

void clear_key_timeout() {
    key_state.timeout_seconds = 0;
    key_state.countdown_hidden = 1;
}

void draw_status_line(std::string_view text) {
    const auto nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    const std::size_t n = text.size();
    // Without a help file the leading "F1-Help " hint would promise nothing.
    std::size_t i = (help_file.available == 0 && n >= 8 && text[0] == 'F') ? 8 : 0;
    bool key_part = true;
    for (int x = 1; x <= kHintColumns; ++x, ++i) {
        std::uint8_t c = ' ';
        int a = 0x70;
        if (i < n) {
            c = static_cast<std::uint8_t>(text[i]);
            if (key_part) {
                a = 0x74;
                if (c == '-') {
                    c = 0x10;
                    key_part = false;
                }
            } else if (c == ' ') {
                c = 0xB3;
                key_part = true;
            }
        } else if (i == n) {
            c = 0xB3;
        }
        write_cell(x, kStatusRow, a, c);
    }
}

void save_status_line() {
    if (status_line.depth >= kStatusLevels) {
        // Deeper than the stack: keep the line as it is and pair the
        // matching restore with this refusal.
        ++status_line.refused;
        return;
    }
    auto& level = status_line.saved[static_cast<std::size_t>(status_line.depth)];
    for (int x = 1; x <= kHintColumns; ++x) {
        const auto i = static_cast<std::size_t>((x - 1) * 2);
        level[i] = read_char(x, kStatusRow);
        level[i + 1] = read_attr(x, kStatusRow);
        write_cell(x, kStatusRow, 0x70, ' ');
    }
    ++status_line.depth;
}

void restore_status_line() {
    if (status_line.refused > 0) {
        --status_line.refused;
        return;
    }
    if (status_line.depth <= 0) return;
    --status_line.depth;
    const auto& level = status_line.saved[static_cast<std::size_t>(status_line.depth)];
    for (int x = 1; x <= kHintColumns; ++x) {
        const auto i = static_cast<std::size_t>((x - 1) * 2);
        // Raw, so that the line comes back exactly as it was.
        write_char(x, kStatusRow, level[i]);
        write_attr_raw(x, kStatusRow, level[i + 1]);
    }
}

} // namespace vm

namespace vm {

namespace {
// The window kit's waits read keys and beep through the keyboard here.
KitKey key_for_kit() {
    const int k = get_key();
    return KitKey{k, key_state.scan_code, key_state.keyboard_ended};
}
[[maybe_unused]] const bool kit_input_set = (set_kit_input(KitInput{&key_for_kit, &beep}), true);
} // namespace

} // namespace vm
