// Runs of one glyph in one look: repeated (rep) or, for blanks, erased
// (ech) where the terminal's entry has it and that is shorter; the plain
// glyphs where it has not.
#include <gtest/gtest.h>

#include <random>
#include <utility>

#include "host/linux/term/term_runs.h"
#include "writer_fixture.h"

namespace vm::host {
namespace {

using test::Emulator;
using Runs = test::WriterFixture;

// The screen's kinds of runs: frame lines, the drive list's background,
// blanks inside a row and to its end, a row of blanks on a colour, and a
// last row of one glyph up to the terminal's last cell.
VideoMemory runs_fixture() {
    VideoMemory v{};
    const auto put = [&](int x, int y, std::uint8_t c, std::uint8_t a) {
        const std::size_t i = static_cast<std::size_t>(((y - 1) * 80 + (x - 1)) * 2);
        v[i] = c;
        v[i + 1] = a;
    };
    for (int x = 1; x <= 80; ++x) {
        put(x, 1, x == 1 ? 0xD5 : x == 80 ? 0xB8 : 0xCD, 0x1F);        // ╒═…═╕
        put(x, 2, x == 1 || x == 80 ? 0xB3 : 0xB0, 0x17);              // │░…░│
        put(x, 3, ' ', 0x1F);
        put(x, 4, ' ', 0x4E);
        put(x, 25, 0xB1, 0x70);                                         // ▒ to the last cell
    }
    put(1, 3, 'A', 0x1F);
    put(2, 3, 'B', 0x1F);
    put(63, 3, 'C', 0x1F);
    put(64, 3, 'D', 0x1F);
    // A full block on another background: in UTF-8 only its foreground
    // shows, in ASCII (#) both colours do.
    put(70, 3, 0xDB, 0x4E);
    // Cells of another attribute that show the same: blanks on the same
    // background, whatever their foreground.
    put(20, 4, ' ', 0x41);
    put(21, 4, 0x00, 0x4F);
    return v;
}

TEST_F(Runs, LongRunsArriveRightInFewerBytes) {
    struct Case {
        const char* term;
        bool utf8;
        bool repeats, erases; // what the entry allows the writer
    };
    const Case cases[] = {
        {"xterm-256color", true, true, true},
        {"xterm-256color", false, true, true}, // ASCII glyphs
        {"linux", true, false, true},          // ech and bce, no rep
        {"ansi", true, true, false},           // rep, but no bce; its last cell scrolls
        {"tmux-256color", true, false, false}, // neither: plain glyphs
    };
    const VideoMemory v = runs_fixture();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.term) + (c.utf8 ? "" : ", ASCII"));
        ASSERT_TRUE(load(c.term, c.utf8));
        const ColorDepth depth = depth_for(caps.colors, false);
        TermWriter w(caps, depth);
        w.invalidate();
        std::string out;
        w.frame(v, false, 1, 1, CursorShape::hidden, out);
        Emulator emu;
        emu.run(out);
        EXPECT_TRUE(shows(emu, v, depth, false, !caps.last_cell_scrolls));
        EXPECT_EQ(emu.repeats > 0, c.repeats);
        EXPECT_EQ(emu.erases > 0, c.erases);
        if (caps.last_cell_scrolls) {
            EXPECT_FALSE(emu.touched[1999]) << "the last cell, which would scroll";
        }

        // The same screen without repeats and erases costs more.
        TermCaps plain_caps = caps;
        plain_caps.rep_after.clear();
        plain_caps.ech.clear();
        TermWriter plain(plain_caps, depth);
        plain.invalidate();
        std::string plain_out;
        plain.frame(v, false, 1, 1, CursorShape::hidden, plain_out);
        if (c.repeats || c.erases) {
            EXPECT_LT(out.size(), plain_out.size());
        } else {
            EXPECT_EQ(out, plain_out);
            EXPECT_EQ(emu.text.size(), 2000u) << "one printed character per cell";
        }

        // Later changes inside runs write those cells alone, even one that
        // looks as its unchanged neighbours do (a blank of another foreground).
        VideoMemory changed = v;
        changed[static_cast<std::size_t>((1 * 80 + 40) * 2)] = 0xB2;
        changed[static_cast<std::size_t>((2 * 80 + 29) * 2 + 1)] = 0x11;
        changed[static_cast<std::size_t>((3 * 80 + 50) * 2)] = 'x';
        out.clear();
        emu.untouch();
        w.frame(changed, false, 1, 1, CursorShape::hidden, out);
        emu.run(out);
        EXPECT_TRUE(shows(emu, changed, depth, false, !caps.last_cell_scrolls));
        int touched = 0;
        for (const bool t : emu.touched) touched += t;
        EXPECT_EQ(touched, 3);
    }
}

// Screens of runs broken anywhere, and frames after them that change a few
// cells or a stretch: the terminal shows each screen whole, whatever mix of
// repeats, erases, moves and plain glyphs brought it there.
TEST_F(Runs, RandomRunsAndChangesArriveRight) {
    const std::uint8_t glyphs[] = {' ', 0x00, 0xFF, 0xB0, 0xB1, 0xCD, 0xDB, 'a'};
    const std::uint8_t attrs[] = {0x17, 0x1F, 0x11, 0x70, 0x4E, 0x9E, 0x07};
    for (const auto& [term, utf8] : {std::pair{"xterm-256color", true}, std::pair{"xterm-256color", false},
                                     std::pair{"linux", true}, std::pair{"ansi", true}, std::pair{"tmux-256color", true}}) {
        ASSERT_TRUE(load(term, utf8));
        const ColorDepth depth = depth_for(caps.colors, false);
        std::mt19937 random(7);
        const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        for (int screen = 0; screen < 20; ++screen) {
            SCOPED_TRACE(std::string(term) + (utf8 ? "" : ", ASCII") + ", screen " + std::to_string(screen));
            VideoMemory v{};
            for (std::size_t i = 0; i < v.size(); i += 2) {
                const bool same = i > 0 && pick(10) < 8;
                v[i] = same ? v[i - 2] : glyphs[pick(8)];
                v[i + 1] = same && pick(4) > 0 ? v[i - 1] : attrs[pick(7)];
            }
            TermWriter w(caps, depth);
            w.invalidate();
            Emulator emu;
            bool blinking = pick(2) == 0;
            for (int frame = 0; frame < 6; ++frame) {
                std::string out;
                w.frame(v, blinking, 1, 1, CursorShape::hidden, out);
                emu.run(out);
                ASSERT_TRUE(shows(emu, v, depth, blinking, !caps.last_cell_scrolls)) << "frame " << frame;
                // Next: a few cells, or a stretch of one glyph, or the blink.
                const int kind = pick(3);
                const auto at = static_cast<std::size_t>(pick(2000) * 2);
                if (kind == 0) {
                    for (int k = 0; k < 5; ++k) v[static_cast<std::size_t>(pick(4000))] = glyphs[pick(8)];
                } else if (kind == 1) {
                    const std::uint8_t g = glyphs[pick(8)], a = attrs[pick(7)];
                    for (std::size_t i = at; i < v.size() && i < at + 2 * static_cast<std::size_t>(pick(90)); i += 2) {
                        v[i] = g;
                        v[i + 1] = a;
                    }
                } else {
                    blinking = !blinking;
                }
            }
        }
    }
}

// Where the bytes are saved and where not: the glyph's length and the
// sequence's length decide.
TEST_F(Runs, TheShortestWayWins) {
    struct Case {
        const char* term;
        const char* glyph;
        int n;
        RunSpot spot;
        const char* bytes;
        bool cursor_after;
    };
    const Case cases[] = {
        {"xterm-256color", "\u2550", 40, {}, nullptr, true},                 // several bytes: never repeated
        {"xterm-256color", "a", 5, {}, "aaaaa", true},                       // as long: plain
        {"xterm-256color", "a", 6, {}, "a\x1b[5b", true},
        {"xterm-256color", " ", 78, {true, true}, "\x1b[78X", false},        // the erase needs no move at the end
        {"xterm-256color", " ", 20, {true, false}, " \x1b[19b", true},       // inside a row the repeat is shorter
        {"xterm-256color", " ", 20, {false, true}, " \x1b[19b", true},       // reverse blanks are not erased
        {"linux", " ", 20, {true, false}, "\x1b[20X\x1b[20C", true},
        {"linux", " ", 8, {true, false}, "        ", true},                  // as long: plain
        {"linux", "\u2591", 40, {}, nullptr, true},                          // no rep: plain
        {"tmux-256color", " ", 40, {true, true}, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.term) + " " + c.glyph + " x " + std::to_string(c.n));
        ASSERT_TRUE(load(c.term));
        std::string out;
        EXPECT_EQ(append_run(caps, c.glyph, c.n, c.spot, out), c.cursor_after);
        std::string plain;
        for (int k = 0; k < c.n; ++k) plain += c.glyph;
        EXPECT_EQ(out, c.bytes != nullptr ? std::string(c.bytes) : plain);
    }
}

} // namespace
} // namespace vm::host
