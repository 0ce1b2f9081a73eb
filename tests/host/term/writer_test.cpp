// The changed-cell writer against a small terminal: what it shows equals
// the cell buffer, and a later frame writes only the cells that changed.
#include <gtest/gtest.h>

#include <set>

#include "sim/sim_pc.h"
#include "writer_fixture.h"

namespace vm::host {
namespace {

using test::Emulator;
using Writer = test::WriterFixture;

// Feeds VideoMemory frames to a TermWriter, plays the bytes it produces into an Emulator and
// compares the emulated screen with the buffer. A test loads a terminal description into caps,
// builds a writer from it and invalidates it before the first frame. Later frames go through the
// same writer and the same emulator, because they carry only differences and make sense only on
// top of what is already displayed. The emulator's touched marks then tell which cells a frame
// really wrote. The last test takes its frames from the whole program running on a SimPC.
TEST_F(Writer, FirstFrameShowsEveryCell) {
    for (const char* term : {"xterm-256color", "xterm-16color", "xterm", "tmux-256color"}) {
        // A terminal that does not load is passed over here, while the other tests demand theirs.
        if (!load(term)) continue;
        for (const bool blinking : {true, false}) {
            const ColorDepth depth = depth_for(caps.colors, false);
            // A fresh writer and emulator for each blink mode, so no pass can lean on cells left
            // by the one before.
            TermWriter w(caps, depth);
            w.invalidate();
            const VideoMemory v = sample();
            std::string out;
            w.frame(v, blinking, 1, 1, CursorShape::hidden, out);
            Emulator emu;
            emu.run(out);
            EXPECT_TRUE(shows(emu, v, depth, blinking)) << term << " blinking " << blinking;
            EXPECT_FALSE(emu.cursor_visible);
        }
    }
}

TEST_F(Writer, MonochromeAndAsciiTerminals) {
    ASSERT_TRUE(load("xterm-256color", false));
    TermWriter w(caps, ColorDepth::mono);
    w.invalidate();
    VideoMemory v = sample();
    std::string out;
    w.frame(v, true, 1, 1, CursorShape::hidden, out);
    Emulator emu;
    emu.run(out);
    // The streamed text is evaluated only when the expectation fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(emu.unknown.empty()) << emu.unknown.front();
    // No colour at all, and every glyph a printable ASCII character.
    for (int y = 0; y < 25; ++y) {
        for (int x = 0; x < 80; ++x) {
            const auto& c = emu.at(x, y);
            ASSERT_EQ(c.fg, -1);
            ASSERT_EQ(c.bg, -1);
            // 0x7F is left out of the range because DEL is a control character, not a glyph.
            ASSERT_TRUE(c.glyph >= 0x20 && c.glyph < 0x7F) << x << "," << y;
        }
    }
    // put counts columns and rows from 1 and the emulator from 0, so this cell is checked as at(0,
    // 0). Without colour the attribute has to survive in another form: 0x70, dark on light, as
    // reverse; 0x0F, bright, as bold; 0x01, blue on a colour screen, as underline; 0x00, black on
    // black, as a blank.
    put(v, 1, 1, 'A', 0x70);
    put(v, 2, 1, 'B', 0x0F);
    put(v, 3, 1, 'C', 0x01);
    put(v, 4, 1, 'D', 0x00);
    out.clear();
    w.frame(v, true, 1, 1, CursorShape::hidden, out);
    emu.run(out);
    EXPECT_TRUE(emu.at(0, 0).reverse);
    EXPECT_TRUE(emu.at(1, 0).bold);
    EXPECT_TRUE(emu.at(2, 0).underline);
    EXPECT_EQ(emu.at(3, 0).glyph, U' ');
}

TEST_F(Writer, LaterFramesWriteOnlyChangedCells) {
    ASSERT_TRUE(load("xterm-256color"));
    TermWriter w(caps, ColorDepth::vga);
    w.invalidate();
    VideoMemory v{};
    for (int y = 1; y <= 25; ++y) {
        // The letter depends on x + y, so neighbouring cells always differ and a cell written one
        // place off would show.
        for (int x = 1; x <= 80; ++x) put(v, x, y, static_cast<std::uint8_t>('a' + (x + y) % 26), 0x1F);
    }
    std::string out;
    w.frame(v, false, 1, 1, CursorShape::hidden, out);
    Emulator emu;
    emu.run(out);
    const std::size_t full = out.size();

    // Nothing changed: nothing written.
    out.clear();
    w.frame(v, false, 1, 1, CursorShape::hidden, out);
    // The cursor arguments are the same as well, so not even a cursor move is due.
    EXPECT_EQ(out, "");

    // A selection move: the detail panel's two rows get new text, one
    // cell keeps its character and changes colour, one row end changes.
    std::set<int> changed;
    for (int x = 4; x <= 60; x += 1) {
        if (x % 9 == 0) continue; // some cells keep their character
        put(v, x, 22, static_cast<std::uint8_t>('A' + x % 26), 0x1F);
        put(v, x, 23, '0' + static_cast<std::uint8_t>(x % 10), 0x1E);
        // Cells are indexed from 0 by row: x = 4 in row 22 gives 21 * 80 + 3 = 1683.
        changed.insert(21 * 80 + x - 1);
        changed.insert(22 * 80 + x - 1);
    }
    // 45 % 26 is 19, the same 't' the first fill put here, so only the attribute differs, 0x4F for
    // 0x1F.
    put(v, 40, 5, 'a' + (40 + 5) % 26, 0x4F);
    changed.insert(4 * 80 + 39);
    // The bottom right corner, cell 1999, where a terminal with automatic margins could wrap or
    // scroll after the character.
    put(v, 80, 25, '#', 0x1F);
    changed.insert(24 * 80 + 79);
    // The same character and attribute written again is no change.
    put(v, 10, 10, 'a' + (10 + 10) % 26, 0x1F);

    out.clear();
    // Drops the marks of the first frame but keeps its cells, which the partial frame needs under
    // it.
    emu.untouch();
    w.frame(v, false, 1, 1, CursorShape::hidden, out);
    emu.run(out);
    EXPECT_TRUE(shows(emu, v, ColorDepth::vga, false));
    // This loop finds cells written without need, the one after it finds changed cells that were
    // missed. In rows 22 and 23 columns 4 to 60 are allowed, which covers the skipped multiples of
    // 9.
    for (int i = 0; i < 2000; ++i) {
        if (!emu.touched[static_cast<std::size_t>(i)]) continue;
        // Touched cells are changed ones, or unchanged ones bridged inside
        // a changed run of the same row.
        const bool inside_run = i / 80 == 21 || i / 80 == 22 ? (i % 80 >= 3 && i % 80 <= 59) : changed.count(i) > 0;
        EXPECT_TRUE(inside_run) << "wrote cell " << i % 80 + 1 << "," << i / 80 + 1;
    }
    for (const int i : changed) EXPECT_TRUE(emu.touched[static_cast<std::size_t>(i)]) << "missed " << i % 80 + 1 << "," << i / 80 + 1;
    // 104 of the 2000 cells changed, about 5 percent; the limit of a fifth leaves room for cursor
    // moves and colour sequences.
    EXPECT_LT(out.size(), full / 5) << "a small change costs a fraction of a full screen";
}

TEST_F(Writer, BlinkSwitchRepaintsBitSevenCells) {
    ASSERT_TRUE(load("xterm-256color"));
    TermWriter w(caps, ColorDepth::vga);
    w.invalidate();
    VideoMemory v{};
    for (int x = 1; x <= 80; ++x) put(v, x, 1, 'x', 0x17);
    // 0x9E has bit 7 set over background 1. With blinking off the whole high nibble counts, giving
    // background 9; with blinking on, bit 7 means blink and background 1 remains.
    put(v, 5, 1, 'B', 0x9E);
    std::string out;
    w.frame(v, false, 1, 1, CursorShape::hidden, out);
    Emulator emu;
    emu.run(out);
    EXPECT_EQ(emu.at(4, 0).bg, vga_color(9));
    EXPECT_FALSE(emu.at(4, 0).blink);
    out.clear();
    emu.untouch();
    // The buffer is the same as before and only the mode differs, so comparing the bytes of the
    // cells alone would miss this repaint.
    w.frame(v, true, 1, 1, CursorShape::hidden, out);
    emu.run(out);
    EXPECT_EQ(emu.at(4, 0).bg, vga_color(1));
    EXPECT_TRUE(emu.at(4, 0).blink);
    int touched = 0;
    for (const bool t : emu.touched) touched += t;
    // The 79 cells with 0x17 have bit 7 clear and look the same in both modes.
    EXPECT_EQ(touched, 1);
}

TEST_F(Writer, ControlBytesNeverReachTheTerminal) {
    ASSERT_TRUE(load("xterm-256color"));
    for (const bool utf8 : {true, false}) {
        caps.utf8 = utf8;
        TermWriter w(caps, ColorDepth::vga);
        w.invalidate();
        VideoMemory v{};
        // The literal is split after \x9b because a hex escape takes in every hex digit that
        // follows, and the 3 and 1 would become part of it.
        const std::string nasty = "\x1b]0;owned\x07\r\n\x1b[2J\x9b" "31m\x7f\x08\x00\x0c";
        for (int i = 0; i < 2000; ++i) {
            v[static_cast<std::size_t>(i * 2)] = static_cast<std::uint8_t>(nasty[static_cast<std::size_t>(i) % nasty.size()]);
            v[static_cast<std::size_t>(i * 2 + 1)] = 0x07;
        }
        std::string out;
        w.frame(v, false, 1, 1, CursorShape::hidden, out);
        Emulator emu;
        emu.run(out);
        EXPECT_TRUE(emu.unknown.empty()) << emu.unknown.front();
        // Without UTF-8 the glyphs may be substitutes, so the picture is not compared; the checks
        // for unknown sequences and for the count still apply.
        EXPECT_TRUE(shows(emu, v, ColorDepth::vga, false) || !utf8);
        EXPECT_EQ(emu.text.size(), 2000u) << "one printed character per cell";
    }
}

TEST_F(Writer, CursorShapeAndPlace) {
    ASSERT_TRUE(load("xterm-256color"));
    TermWriter w(caps, ColorDepth::vga);
    w.invalidate();
    VideoMemory v{};
    std::string out;
    Emulator emu;
    w.frame(v, false, 10, 5, CursorShape::underline, out);
    emu.run(out);
    EXPECT_TRUE(emu.cursor_visible);
    EXPECT_EQ(emu.cursor_style, 3);
    EXPECT_EQ(emu.x, 9);
    EXPECT_EQ(emu.y, 4);
    out.clear();
    // No cell changed since the last frame, so the new shape and place must be written on their
    // own account.
    w.frame(v, false, 1, 25, CursorShape::block, out);
    emu.run(out);
    EXPECT_EQ(emu.cursor_style, 1);
    EXPECT_EQ(emu.x, 0);
    EXPECT_EQ(emu.y, 24);
    out.clear();
    w.frame(v, false, 1, 25, CursorShape::hidden, out);
    emu.run(out);
    EXPECT_FALSE(emu.cursor_visible);

    EXPECT_EQ(shape_of_lines(0x20, 0x00), CursorShape::hidden);
    EXPECT_EQ(shape_of_lines(0x06, 0x07), CursorShape::underline);
    EXPECT_EQ(shape_of_lines(0x0B, 0x0C), CursorShape::underline);
    EXPECT_EQ(shape_of_lines(0x00, 0x07), CursorShape::block);
    EXPECT_EQ(shape_of_lines(0x00, 0x0C), CursorShape::block);
}

} // namespace
} // namespace vm::host

namespace vm::host {
namespace {

// The program itself on the simulated PC: after the first key, a move of
// the selection writes only cells that changed (and short runs between
// them on the same row).
TEST_F(Writer, SelectionMoveOfTheProgramWritesOnlyItsCells) {
    ASSERT_TRUE(load("xterm-256color"));
    SimPC pc;
    pc.logical_drives = 6;
    pc.add_drive_bytes(3, 512'110'190'592ull, 201'326'592'000ull, "SYSTEM");
    pc.add_drive_bytes(4, 2'000'398'934'016ull, 1'500'000'000'000ull, "DATA");
    pc.add_drive_bytes(5, 64'000'000'000ull, 3'000'000'000ull, "USB");
    // All keys are queued before the run and taken at the program's key waits; the last one, Esc,
    // lets it end.
    pc.press(scan::Down);
    pc.press(scan::Down);
    pc.key(27);
    TermWriter w(caps, ColorDepth::vga);
    w.invalidate();
    Emulator emu;
    std::vector<VideoMemory> screens;
    std::vector<std::vector<bool>> touched;
    pc.on_wait = [&](SimPC& p) {
        // A wait that finds the same cells adds no screen, so neighbouring entries of screens
        // always differ.
        if (!screens.empty() && p.video == screens.back()) return;
        std::string out;
        emu.untouch();
        w.frame(p.video, p.blinking, p.cursor_x, p.cursor_y, shape_of_lines(p.cursor_start, p.cursor_end), out);
        emu.run(out);
        screens.push_back(p.video);
        // Pushed together with the screen, so touched[k] holds the cells written on the way from
        // screens[k - 1] to screens[k].
        touched.push_back(emu.touched);
        EXPECT_TRUE(shows(emu, p.video, ColorDepth::vga, p.blinking)) << "screen " << screens.size();
    };
    run_volmeter(pc, {});
    if (screens.size() < 3) GTEST_SKIP() << "the program showed fewer than three screens";
    const VideoMemory& before = screens[1];
    const VideoMemory& after = screens[2];
    const auto differs = [&](int i) {
        const auto k = static_cast<std::size_t>(i * 2);
        return before[k] != after[k] || before[k + 1] != after[k + 1];
    };
    int changed = 0;
    for (int i = 0; i < 2000; ++i) {
        changed += differs(i);
        if (!touched[2][static_cast<std::size_t>(i)] || differs(i)) continue;
        // An unchanged cell written: only as a bridge inside a row's changes.
        bool left = false, right = false;
        // A bridge has a changed cell within four columns on both sides. The column tests stop the
        // search at the row's ends: from column index 2, k = 3 would already land in the row
        // above.
        for (int k = 1; k <= 4; ++k) {
            left = left || (i % 80 - k >= 0 && differs(i - k));
            right = right || (i % 80 + k < 80 && differs(i + k));
        }
        EXPECT_TRUE(left && right) << "wrote unchanged cell " << i % 80 + 1 << "," << i / 80 + 1;
    }
    EXPECT_GT(changed, 0) << "the move changed nothing";
}

} // namespace
} // namespace vm::host
