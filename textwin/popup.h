// Pop-up windows: framed or plain rectangles with an optional shadow, whose
// background is saved when they open and put back when they close.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vm {

struct PopupWindow {
    std::int16_t style = 0;
    std::int16_t column = 1;
    std::int16_t row = 1;
    std::int16_t rows = 1;
    std::int16_t frame_attr = 0;
    std::int16_t body_attr = 0;
    std::int16_t item_attr = 0;
    std::int16_t highlight_attr = 0;
    std::int16_t border = 0;
    std::int16_t width = 0;
    std::int16_t item_count = 0;
    std::int16_t item_width = 0;
    std::optional<std::vector<std::uint8_t>> saved; // cells under the window; empty while closed
    std::int16_t current = 0;
    std::int16_t highlighted = 0;
    std::int16_t saved_column = 0;
    std::int16_t saved_row = 0;
    std::int16_t saved_attr = 0;
};

struct ItemPosition {
    int x = 0;
    int y = 0;
};

extern bool kit_initialised;

// Commands: 0 or less initialise for mode -command (returns the mode in
// force); 1 open; 3 lay out only; 30 close; 31 close keeping the picture.
int popup(int command, PopupWindow& window, std::string_view title, std::string_view items);
ItemPosition item_position(const PopupWindow& window, int k);
void popup_error(std::string_view text);

} // namespace vm
