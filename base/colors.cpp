/*
 * Works on attribute bytes, foreground in the low four bits and background above. One path
 * measures contrast from luminance to replace a foreground that is hard to read. The other
 * rewrites the shared color_scheme in place for a display mode and derives the two figure
 * attributes, so colours set afterwards do not reach those two.
 */
#include "base/colors.h"
#include "base/program_state.h"

#include <array>
#include <cmath>

namespace vm {

namespace {

double luminance(std::uint32_t rgb) {
    // Masks to the low byte, so callers may shift without masking, then undoes the sRGB curve,
    // which is linear near black.
    const auto linear = [](std::uint32_t c) {
        const double v = static_cast<double>(c & 0xFF) / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(rgb >> 16) + 0.7152 * linear(rgb >> 8) + 0.0722 * linear(rgb);
}

} // namespace

double contrast_ratio(std::uint32_t rgb_a, std::uint32_t rgb_b) {
    // The 0.05 keeps black from dividing by zero: white on black gives 1.05 / 0.05 = 21.
    const double a = luminance(rgb_a) + 0.05;
    const double b = luminance(rgb_b) + 0.05;
    return a > b ? a / b : b / a;
}

std::uint8_t readable_attr(std::uint8_t attr, bool blinking) {
    const int fg = attr & 0x0F;
    // 0x9F has background 9 when bit 7 means bright, 1 when it blinks.
    const int bg = ((attr >> 4) & 0x07) | ((attr & 0x80) != 0 && !blinking ? 0x08 : 0);
    const auto rgb = [](int c) { return kVgaPalette[static_cast<std::size_t>(c & 15)]; };
    const auto reads = [&](int f) { return contrast_ratio(rgb(f), rgb(bg)) >= kReadableContrast; };
    if (reads(fg)) return attr;
    // 0x10, black on blue, fails with foregrounds 0 and 8 and becomes 0x1F.
    for (const int f : {fg ^ 0x08, 0x0F, 0x00}) {
        if (reads(f)) return static_cast<std::uint8_t>((attr & 0xF0) | f);
    }
    return attr; // not reached: black or white reads on every colour
}

VM_PROGRAM_WIDE(ColorScheme, color_scheme)

void adjust_colors_for_mode(int mode) {
    ColorScheme& c = color_scheme;
    std::uint8_t* foregrounds[] = {&c.letter_fg, &c.capacity_fg, &c.used_fg, &c.free_fg, &c.text_fg};
    std::uint8_t* backgrounds[] = {&c.list_bg, &c.totals_bg, &c.scale_bg, &c.bars_bg, &c.detail_bg, &c.graph_bg};
    switch (mode) {
    case 0: {
        c.window_palette.fill(0x2F);
        const std::uint8_t mono_fg[] = {0x07, 0x0F, 0x0F, 0x07, 0x07};
        // Paired by position: both lists must keep the same order.
        for (int i = 0; i < 5; ++i) *foregrounds[i] = mono_fg[i];
        for (auto* b : backgrounds) *b = 0x00;
        c.used_figure_attr = 0x70;
        c.free_figure_attr = 0x0F;
        break;
    }
    case 3:
        // No bright backgrounds here: bit 7 would blink.
        for (auto& e : c.window_palette) e &= 0x7F;
        for (auto* f : foregrounds) *f &= 0x7F;
        for (auto* b : backgrounds) *b &= 0x7F;
        // The foreground becomes the background: 0x0E gives 0xE1, then 0x61 without bit 7.
        c.used_figure_attr = static_cast<std::uint8_t>((c.used_fg * 16 + 1) & 0x7F);
        c.free_figure_attr = static_cast<std::uint8_t>((c.free_fg * 16 + 1) & 0x7F);
        break;
    default:
        c.used_figure_attr = static_cast<std::uint8_t>(c.used_fg * 16 + 1);
        c.free_figure_attr = static_cast<std::uint8_t>(c.free_fg * 16 + 1);
        break;
    }
}

} // namespace vm
