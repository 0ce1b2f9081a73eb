// Every setting that shapes the screen: characters, colours, the window
// palette and the panel positions.
#pragma once

#include <array>
#include <cstdint>

namespace vm {

struct ColorScheme {
    std::uint8_t free_bar_char = 0xB3;   // 401
    std::uint8_t used_bar_char = 0xBA;   // 402
    std::uint8_t spare_char_a = 0xB1;    // 403
    std::uint8_t spare_char_b = 0xB2;    // 404
    std::uint8_t scale_free_char = 0xDF; // 405
    std::uint8_t scale_used_char = 0xDC; // 406
    std::uint8_t letter_fg = 0x0F;       // 101
    std::uint8_t capacity_fg = 0x0B;     // 102
    std::uint8_t used_fg = 0x0E;         // 103
    std::uint8_t free_fg = 0x0A;         // 104
    std::uint8_t text_fg = 0x0F;         // 105
    std::uint8_t list_bg = 0x90;         // 201
    std::uint8_t totals_bg = 0x40;       // 202
    std::uint8_t scale_bg = 0x00;        // 203
    std::uint8_t bars_bg = 0x00;         // 204
    std::uint8_t detail_bg = 0x10;       // 205
    std::uint8_t graph_bg = 0x70;        // 206
    std::array<std::uint8_t, 8> window_palette = {0x0F, 0x1F, 0x0F, 0x3F, 0x4F, 0x5F, 0x6F, 0x5F}; // 300-307
    std::int16_t panel_column = 34;  // 1001
    std::int16_t list_row = 2;       // 1002
    std::int16_t totals_row = 17;    // 1012
    std::int16_t scale_row = 20;     // 1022
    std::int16_t bars_column = 2;    // 1031
    std::int16_t bars_row = 2;       // 1032
    std::int16_t detail_column = 4;  // 1041
    std::int16_t detail_row = 22;    // 1042
    std::uint8_t used_figure_attr = 0; // set by start-up
    std::uint8_t free_figure_attr = 0; // set by start-up
};

extern ColorScheme color_scheme;


// Start-up's adjustments for the display mode in force (0, 3 or 7).
void adjust_colors_for_mode(int mode);

// The VGA palette of the 16 DOS colours, 0xRRGGBB: what a colour display,
// and a terminal of 256 colours, shows for them.
inline constexpr std::array<std::uint32_t, 16> kVgaPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};
// The contrast ratio of two colours (WCAG 2), 1 to 21.
double contrast_ratio(std::uint32_t rgb_a, std::uint32_t rgb_b);
// Text below this ratio to its background is hard to read.
inline constexpr double kReadableContrast = 4.5;
// An attribute whose text reads on its background: the same when it does;
// else the foreground of the other intensity, or white, or black, the
// first that reaches kReadableContrast. blinking: bit 7 blinks rather
// than brightening the background.
std::uint8_t readable_attr(std::uint8_t attr, bool blinking);

} // namespace vm
