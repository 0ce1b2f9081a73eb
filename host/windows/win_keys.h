// Console key events as the design's DOS key codes: a character in code
// page 437, or 0 and then the extended code (59 = F1, 72 = Up, ...).
#pragma once

#include <cstdint>
#include <vector>

namespace vm::win {

// The fields of a KEY_EVENT_RECORD that matter.
struct KeyEvent {
    bool down = true;
    unsigned repeat = 1;
    unsigned vk = 0;         // virtual-key code
    unsigned scan = 0;       // scan code of set 1
    char16_t ch = 0;         // the character, 0 for none
    unsigned modifiers = 0;  // dwControlKeyState
};

// Appends the DOS bytes of one key event (none for a key that gives
// nothing: Shift alone, a key going up).
void append_dos_key(const KeyEvent& e, std::vector<std::uint8_t>& out);

} // namespace vm::win
