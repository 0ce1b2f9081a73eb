#include "host/windows/win_keys.h"

#include <windows.h>

#include <array>

#include "base/cp437.h"

namespace vm::win {

namespace {

struct Extended {
    unsigned vk;
    std::uint8_t plain, shift, ctrl, alt;
};

// The codes a PC's keyboard service gave for these keys and their
// combinations with Shift, Ctrl and Alt.
constexpr std::array<Extended, 22> kExtended = {{
    {VK_F1, 59, 84, 94, 104},   {VK_F2, 60, 85, 95, 105},    {VK_F3, 61, 86, 96, 106},
    {VK_F4, 62, 87, 97, 107},   {VK_F5, 63, 88, 98, 108},    {VK_F6, 64, 89, 99, 109},
    {VK_F7, 65, 90, 100, 110},  {VK_F8, 66, 91, 101, 111},   {VK_F9, 67, 92, 102, 112},
    {VK_F10, 68, 93, 103, 113}, {VK_F11, 133, 135, 137, 139}, {VK_F12, 134, 136, 138, 140},
    {VK_HOME, 71, 71, 119, 151}, {VK_UP, 72, 72, 141, 152},   {VK_PRIOR, 73, 73, 132, 153},
    {VK_LEFT, 75, 75, 115, 155}, {VK_RIGHT, 77, 77, 116, 157}, {VK_END, 79, 79, 117, 159},
    {VK_DOWN, 80, 80, 145, 154}, {VK_NEXT, 81, 81, 118, 161},  {VK_INSERT, 82, 82, 146, 162},
    {VK_DELETE, 83, 83, 147, 163},
}};

// Alt with a letter gives the letter key's scan code.
constexpr std::array<std::uint8_t, 26> kAltLetter = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

void emit(std::vector<std::uint8_t>& out, unsigned repeat, int ascii, int code) {
    for (unsigned i = 0; i < (repeat == 0 ? 1 : repeat); ++i) {
        out.push_back(static_cast<std::uint8_t>(ascii));
        if (ascii == 0) out.push_back(static_cast<std::uint8_t>(code));
    }
}

} // namespace

void append_dos_key(const KeyEvent& e, std::vector<std::uint8_t>& out) {
    const bool alt = (e.modifiers & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
    const bool ctrl = (e.modifiers & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
    const bool shift = (e.modifiers & SHIFT_PRESSED) != 0;
    if (!e.down) {
        // A character typed as Alt and its number on the keypad comes as
        // Alt goes up.
        if (e.vk == VK_MENU && e.ch != 0) {
            const int b = cp437_from_unicode(e.ch);
            if (b > 0) emit(out, 1, b, 0);
        }
        return;
    }
    for (const Extended& x : kExtended) {
        if (x.vk != e.vk) continue;
        emit(out, e.repeat, 0, alt ? x.alt : ctrl ? x.ctrl : shift ? x.shift : x.plain);
        return;
    }
    if (e.vk == VK_TAB && (shift || ctrl) && !alt) {
        emit(out, e.repeat, 0, ctrl ? 148 : 15);
        return;
    }
    // Alt with a letter or digit, not AltGr (which Windows reports as Ctrl
    // and Alt together, with the character it makes).
    if (alt && !ctrl) {
        if (e.vk >= 'A' && e.vk <= 'Z') {
            emit(out, e.repeat, 0, kAltLetter[e.vk - 'A']);
            return;
        }
        if (e.vk >= '0' && e.vk <= '9') {
            emit(out, e.repeat, 0, e.vk == '0' ? 129 : 120 + static_cast<int>(e.vk - '1'));
            return;
        }
    }
    // Some consoles (Wine's on a terminal) give these keys without their
    // character.
    if (e.ch == 0 && !alt) {
        const int c = e.vk == VK_ESCAPE ? 27 : e.vk == VK_RETURN ? 13 : e.vk == VK_BACK ? 8 : e.vk == VK_TAB ? 9 : 0;
        if (c != 0) emit(out, e.repeat, c, 0);
        if (c != 0) return;
    }
    if (e.ch == 0 || (e.ch >= 0xD800 && e.ch <= 0xDFFF)) return; // Shift alone, a half of a pair
    const int b = cp437_from_unicode(e.ch);
    if (b <= 0) return; // no glyph of code page 437
    emit(out, e.repeat, b, 0);
}

} // namespace vm::win
