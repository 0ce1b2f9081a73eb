// The changed-cell writer's tests: a terminfo entry loaded, cells put, and
// the emulated terminal compared with the cell buffer.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "host/linux/term/term_glyphs.h"
#include "host/linux/term/term_writer.h"
#include "term_emulator.h"

namespace vm::host::test {

class WriterFixture : public ::testing::Test {
protected:
    TermCaps caps;

    bool load(const char* term, bool utf8 = true) {
        const int fd = ::open("/dev/null", O_WRONLY);
        const bool ok = setup_terminfo(fd, term) && load_term_caps(caps, utf8);
        ::close(fd);
        return ok;
    }

    static void put(VideoMemory& v, int x, int y, std::uint8_t c, std::uint8_t a) {
        const std::size_t i = static_cast<std::size_t>(((y - 1) * 80 + (x - 1)) * 2);
        v[i] = c;
        v[i + 1] = a;
    }

    static char32_t glyph_cp(std::uint8_t c) {
        std::size_t i = 0;
        return utf8_decode(glyph_utf8(c), i);
    }

    // The emulator's grid shows every cell of v, in the look depth gives it
    // and in the glyphs of the locale caps are for (but for the last cell
    // where writing it would scroll the terminal).
    ::testing::AssertionResult shows(Emulator& emu, const VideoMemory& v, ColorDepth depth, bool blinking,
                                     bool last_cell_too = true) const {
        int wrong = 0;
        std::string report;
        for (int y = 0; y < 25; ++y) {
            for (int x = 0; x < 80; ++x) {
                if (!last_cell_too && x == 79 && y == 24) continue;
                const std::size_t i = static_cast<std::size_t>((y * 80 + x) * 2);
                const CellLook want = look_of(v[i + 1], depth, blinking);
                const auto& got = emu.at(x, y);
                const char32_t shown = caps.utf8 ? glyph_cp(v[i]) : static_cast<char32_t>(glyph_ascii(v[i]));
                const char32_t glyph = want.hidden ? U' ' : shown;
                // A blank shows no foreground, a full block no background.
                const bool blank = (glyph == U' ' || glyph == U'\u00a0') && !want.reverse && !want.underline;
                const bool block = glyph == U'\u2588' && !want.reverse;
                if (got.glyph != glyph || (got.fg != want.fg && !blank) || (got.bg != want.bg && !block) ||
                    (got.bold != want.bold && !blank) || (got.blink != want.blink && !blank) ||
                    got.reverse != want.reverse || got.underline != want.underline) {
                    if (++wrong <= 5) {
                        report += "cell " + std::to_string(x + 1) + "," + std::to_string(y + 1) + ": glyph " +
                                  std::to_string(got.glyph) + " want " + std::to_string(glyph) + ", fg " +
                                  std::to_string(got.fg) + " want " + std::to_string(want.fg) + ", bg " +
                                  std::to_string(got.bg) + " want " + std::to_string(want.bg) + "\n";
                    }
                }
            }
        }
        if (!emu.unknown.empty()) report += "not understood: " + emu.unknown.front() + "\n";
        if (wrong == 0 && emu.unknown.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << wrong << " cells differ\n" << report;
    }

    // A main-screen-like buffer: every byte somewhere, in many attributes.
    static VideoMemory sample() {
        VideoMemory v{};
        for (int i = 0; i < 2000; ++i) {
            v[static_cast<std::size_t>(i * 2)] = static_cast<std::uint8_t>(i % 256);
            v[static_cast<std::size_t>(i * 2 + 1)] = static_cast<std::uint8_t>((i / 7) % 256);
        }
        return v;
    }
};

} // namespace vm::host::test
