#include "base/colors.h"
#include "base/program_state.h"

namespace vm {

VM_PROGRAM_WIDE(ColorScheme, color_scheme)

void adjust_colors_for_mode(int mode) {
    ColorScheme& c = color_scheme;
    std::uint8_t* foregrounds[] = {&c.letter_fg, &c.capacity_fg, &c.used_fg, &c.free_fg, &c.text_fg};
    std::uint8_t* backgrounds[] = {&c.list_bg, &c.totals_bg, &c.scale_bg, &c.bars_bg, &c.detail_bg, &c.graph_bg};
    switch (mode) {
    case 0: {
        c.window_palette.fill(0x2F);
        const std::uint8_t mono_fg[] = {0x07, 0x0F, 0x0F, 0x07, 0x07};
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
