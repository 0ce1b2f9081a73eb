/*
 * Translates DOS attribute bytes into terminal looks at one of four colour depths. depth_for picks
 * the depth from the terminal's colour count, and that depth then drives both the adapter reported
 * to the program and the way look_of splits an attribute. For 256 colours, a table worked out at
 * compile time maps the sixteen VGA colours to the nearest fixed terminal colours.
 */
#include "host/linux/term/term_colors.h"

#include <array>

#include "base/colors.h"

namespace vm::host {

namespace {


// DOS orders its colours blue-green-red, ANSI red-green-blue.
constexpr std::array<int, 8> kAnsiOfDos = {0, 4, 2, 6, 1, 5, 3, 7};

// Valid from 16 to 255 only, as a lower index would reach outside level. For 196, i is 180, which
// splits into 5, 0 and 0 and gives FF0000h; the grey ramp runs from 8 at 232 to 238 at 255.
constexpr std::uint32_t xterm_rgb(int index) {
    if (index >= 232) {
        const std::uint32_t v = 8 + 10 * static_cast<std::uint32_t>(index - 232);
        return v << 16 | v << 8 | v;
    }
    constexpr std::array<std::uint32_t, 6> level = {0, 95, 135, 175, 215, 255};
    const int i = index - 16;
    return level[static_cast<std::size_t>(i / 36)] << 16 | level[static_cast<std::size_t>(i / 6 % 6)] << 8 |
           level[static_cast<std::size_t>(i % 6)];
}

constexpr long distance(std::uint32_t a, std::uint32_t b) {
    long sum = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const long d = static_cast<long>((a >> shift) & 0xFF) - static_cast<long>((b >> shift) & 0xFF);
        sum += d * d;
    }
    return sum;
}

// The strict comparison keeps the lowest index on a tie. For AAAAAAh, grey 248 (168 in each
// channel) at distance 12 beats cube colour 145 (175 in each) at 75.
constexpr int nearest_xterm(std::uint32_t rgb) {
    int best = 16;
    for (int i = 17; i < 256; ++i) {
        if (distance(xterm_rgb(i), rgb) < distance(xterm_rgb(best), rgb)) best = i;
    }
    return best;
}

constexpr std::array<int, 16> make_vga_256() {
    std::array<int, 16> t{};
    for (std::size_t c = 0; c < t.size(); ++c) t[c] = nearest_xterm(kVgaPalette[c]);
    return t;
}

constexpr std::array<int, 16> kVga256 = make_vga_256();

} // namespace

ColorDepth depth_for(int terminal_colors, bool no_color) {
    // Counts between the steps fall to the lower depth, so 88 colours are treated as sixteen. The
    // 0 that load_term_caps stores for a terminal without colour strings ends up as mono.
    if (no_color || terminal_colors < 8) return ColorDepth::mono;
    if (terminal_colors < 16) return ColorDepth::eight;
    if (terminal_colors < 256) return ColorDepth::sixteen;
    return ColorDepth::vga;
}

std::uint16_t equipment_word_for(ColorDepth depth) {
    // Bits 4-5: initial video mode, 10b colour 80 x 25, 11b monochrome.
    return depth == ColorDepth::mono ? 0x30 : 0x20;
}

// Eight colours report a colour display but no EGA, in line with that depth having no bright
// backgrounds.
bool ega_for(ColorDepth depth) { return depth == ColorDepth::sixteen || depth == ColorDepth::vga; }

std::uint32_t vga_rgb(int dos_color) { return kVgaPalette[static_cast<std::size_t>(dos_color & 15)]; }

// The low three bits are reordered and the intensity bit is carried over: 14 is 6 + 8, 6 becomes
// 3, and the result is 11.
int ansi_color(int dos_color) { return kAnsiOfDos[static_cast<std::size_t>(dos_color & 7)] + (dos_color & 8); }

int vga_color(int dos_color) { return kVga256[static_cast<std::size_t>(dos_color & 15)]; }

CellLook look_of(std::uint8_t attr, ColorDepth depth, bool blinking) {
    CellLook look;
    const int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;
    if (attr & 0x80) {
        if (blinking) {
            look.blink = true;
        } else {
            // With blinking off, attribute 9Fh has background 1 + 8 = 9, which is terminal colour
            // 12 at sixteen colours. The mono and eight depths mask this bit off again.
            bg |= 8;
        }
    }
    switch (depth) {
    case ColorDepth::mono: {
        // The monochrome adapter's reading of an attribute: light grey
        // behind is reverse video, foreground 1 on black is underlined,
        // the intensity bit is bold, black on black shows nothing.
        const int f = fg & 7;
        const int g = bg & 7;
        // Reverse is tested first, so 71h is reversed and not underlined. The colours stay at -1
        // here, leaving the terminal's defaults in use.
        if (g == 7) {
            look.reverse = true;
        } else if (f == 1) {
            look.underline = true;
        }
        // White on light grey, 7Fh, is reversed without bold, while 78h is reversed and bold.
        look.bold = (fg & 8) != 0 && !(g == 7 && f == 7);
        if (f == 0 && g == 0) {
            look.hidden = true; // black on black shows nothing
            look.bold = false;
        }
        break;
    }
    case ColorDepth::eight:
        look.fg = ansi_color(fg & 7);
        look.bg = ansi_color(bg & 7);
        // Bold stands in for the intensity bit, as only colours 0 to 7 exist here: 1Fh becomes
        // foreground 7 in bold on background 4.
        look.bold = (fg & 8) != 0;
        break;
    case ColorDepth::sixteen:
        look.fg = ansi_color(fg);
        look.bg = ansi_color(bg);
        break;
    case ColorDepth::vga:
        look.fg = vga_color(fg);
        look.bg = vga_color(bg);
        break;
    }
    return look;
}

} // namespace vm::host
