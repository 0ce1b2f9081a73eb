// One-line field editor with insert and overwrite modes and sideways scroll.
#pragma once

#include <cstdint>
#include <string>

namespace vm {

struct FieldSpec {
    std::int16_t column = 1;
    std::int16_t row = 1;
    std::int16_t visible_width = 1;
    std::int16_t max_length = 1;
    std::uint8_t attribute = 0x0F;
    std::int16_t restore = 0;
};

// Edits text in place. 0 Enter, 1-10 F1-F10, 20 Up, 30 Down, 100 Esc (text
// as on entry).
int edit_field(const FieldSpec& spec, std::string& text);

} // namespace vm
