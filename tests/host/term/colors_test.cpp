// DOS attributes in terminal colours, and the adapter each terminal is.
#include <gtest/gtest.h>

#include <array>

#include "host/linux/term/term_colors.h"
#include "sim/sim_pc.h"
#include "base/colors.h"
#include "base/program_state.h"
#include "frame/startup.h"
#include "interact/help_viewer.h"
#include "textwin/popup.h"
#include "textwin/screen.h"

namespace vm::host {
namespace {

// DOS keeps blue in bit 0 and red in bit 2, ANSI the other way round. The table therefore swaps
// those two bits and leaves green and the bright bit alone: 1 becomes 4, 3 becomes 6 and 9 becomes
// 12.
TEST(Colors, DosOrderOnSixteenColourTerminals) {
    // blue, green, cyan, red, magenta, brown, light grey, dark grey ...
    const std::array<int, 16> ansi = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    for (int c = 0; c < 16; ++c) EXPECT_EQ(ansi_color(c), ansi[static_cast<std::size_t>(c)]) << "DOS colour " << c;
}

// Expected indexes start at 16 because terminals let users redefine the first sixteen. The colour
// cube is 16 + 36r + 6g + b, so brown with levels 3, 1, 0 is 16 + 108 + 6 = 130.
TEST(Colors, VgaPaletteOnTwoHundredFiftySixColourTerminals) {
    // Nearest of the fixed 240: brown is 175,95,0 and the greys come from the ramp.
    const std::array<int, 16> xterm = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
    for (int c = 0; c < 16; ++c) EXPECT_EQ(vga_color(c), xterm[static_cast<std::size_t>(c)]) << "DOS colour " << c;
}

TEST(Colors, LookOfAttributes) {
    const struct {
        std::uint8_t attr;
        ColorDepth depth;
        bool blinking;
        // The braces fill fg, bg, bold, blink, reverse, underline and hidden in that order, and -1
        // stands where mono sets no colour. Attribute 1Fh splits into background 1 and foreground
        // 15, hence 19 and 231 at the vga depth.
        CellLook look;
    } cases[] = {
        {0x1F, ColorDepth::vga, false, {231, 19}},
        {0x9E, ColorDepth::vga, false, {227, 63}},                     // bit 7: bright blue behind
        {0x9E, ColorDepth::vga, true, {227, 19, false, true}},         // bit 7: blinking
        {0x4F, ColorDepth::sixteen, false, {15, 1}},
        {0x1E, ColorDepth::eight, true, {3, 4, true}},                 // bright through bold
        {0x07, ColorDepth::mono, false, {}},
        {0x0F, ColorDepth::mono, false, {-1, -1, true}},
        {0x70, ColorDepth::mono, false, {-1, -1, false, false, true}},
        {0x01, ColorDepth::mono, false, {-1, -1, false, false, false, true}},
        {0x09, ColorDepth::mono, false, {-1, -1, true, false, false, true}},
        {0x87, ColorDepth::mono, true, {-1, -1, false, true}},
        {0x00, ColorDepth::mono, false, {-1, -1, false, false, false, false, true}},
    };
    for (const auto& c : cases) {
        const CellLook got = look_of(c.attr, c.depth, c.blinking);
        EXPECT_EQ(got, c.look) << "attribute " << std::hex << int(c.attr) << " fg " << std::dec << got.fg << " bg "
                               << got.bg << " bold " << got.bold << " blink " << got.blink << " rev " << got.reverse
                               << " ul " << got.underline << " hidden " << got.hidden;
    }
}

// The display detection of the window kit, fed what the terminal answers.
class AnswerPc : public SimPC {
public:
    // Set before the object is handed to set_platform, since equipment_word works out its answer
    // from the current value at each call.
    ColorDepth depth = ColorDepth::vga;
    std::uint16_t equipment_word() override { return equipment_word_for(depth); }
};

TEST(Colors, DisplayClassFromTheTerminal) {
    const struct {
        int colors;
        bool no_color;
        int display_class;
    } cases[] = {{256, false, 15}, {16, false, 15}, {88, false, 15}, {8, false, 3},
                 {0, false, 0},    {2, false, 0},   {256, true, 0}, {8, true, 0}};
    for (const auto& c : cases) {
        AnswerPc pc;
        pc.depth = depth_for(c.colors, c.no_color);
        pc.adapter = ega_for(pc.depth) ? Adapter::ega_vga : Adapter::colour;
        set_platform(pc);
        reset_program_state();
        detect_display();
        EXPECT_EQ(screen_state.display_class, c.display_class) << c.colors << " colours, NO_COLOR " << c.no_color;
    }
}

// A colour of a 256-colour terminal as xterm shows it.
std::uint32_t xterm_rgb(int index) {
    if (index >= 232) {
        const auto v = static_cast<std::uint32_t>(8 + 10 * (index - 232));
        return v << 16 | v << 8 | v;
    }
    static constexpr std::uint32_t level[] = {0, 95, 135, 175, 215, 255};
    const int i = index - 16;
    return level[i / 36] << 16 | level[i / 6 % 6] << 8 | level[i % 6];
}

// Every window's text, frame and highlight, for every entry of the window
// palette as start-up leaves it, in the colour mode and with /C, reads at
// 4.5 : 1 or better on xterm-256color.
TEST(Colors, EveryWindowOfEveryPaletteReadsOnXterm256) {
    for (const bool slash_c : {false, true}) {
        AnswerPc pc;
        set_platform(pc);
        reset_program_state();
        start_up(slash_c ? std::vector<std::string>{"/C"} : std::vector<std::string>{});
        const bool blinking = screen_state.blink_enabled;
        const auto check = [&](const char* what, int entry, int attr) {
            const CellLook look = look_of(static_cast<std::uint8_t>(attr), ColorDepth::vga, blinking);
            const double ratio = contrast_ratio(xterm_rgb(look.fg), xterm_rgb(look.bg));
            EXPECT_GE(ratio, 4.5) << (slash_c ? "/C " : "") << "palette entry " << entry << " " << what << " "
                                  << std::hex << attr << ": " << std::dec << look.fg << " on " << look.bg;
        };
        for (int entry = 0; entry < 8; ++entry) {
            PopupWindow w;
            w.style = 11;
            w.body_attr = static_cast<std::int16_t>(256 + entry);
            ASSERT_EQ(popup(3, w, "", "x~"), 0);
            check("frame", entry, w.frame_attr);
            check("text", entry, w.item_attr);
            check("highlight", entry, w.highlight_attr);
        }
        init_help_text_window();
        check("help page", 4, help_text_window.item_attr);
    }
}

} // namespace
} // namespace vm::host
