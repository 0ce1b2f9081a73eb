// Bytes the changed-cell writer sends for the program's first screen and
// for two selection moves (↓, ↓), with the program running on the
// simulated PC with 6 or 12 drives, at 80 x 24, 80 x 25 and 140 x 30, and
// the terminal an xterm with 256 colours; and the time a frame takes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "host/linux/term/term_writer.h"
#include "sim/sim_pc.h"

namespace {

using vm::host::TermCaps;
using vm::host::TermWriter;

// Fills caps from the xterm-256color entry, whatever terminal the benchmark runs in. The
// descriptor on /dev/null stands in for a terminal and stays open until both calls are done; when
// the entry can't be set up, the capabilities are not loaded and the result is false.
bool load_caps(TermCaps& caps) {
    const int fd = ::open("/dev/null", O_WRONLY);
    const bool ok = vm::host::setup_terminfo(fd, "xterm-256color") && vm::host::load_term_caps(caps, true);
    ::close(fd);
    return ok;
}

// Drives are numbered from 3, which is C, so the highest number is 2 + count: six drives take 3 to
// 8. The count must not exceed the twelve entries of the table, as nothing here checks it.
void add_drives(vm::SimPC& pc, int count) {
    struct Drive {
        std::uint64_t capacity, free;
        const char* label;
    };
    static const Drive kDrives[] = {
        {512'110'190'592ull, 201'326'592'000ull, "SYSTEM"}, {2'000'398'934'016ull, 1'500'000'000'000ull, "DATA"},
        {64'000'000'000ull, 3'000'000'000ull, "USB"},       {1'440'000ull, 200'000ull, ""},
        {250'000'000'000ull, 125'000'000'000ull, "BACKUP"}, {16'000'000'000ull, 15'000'000'000ull, "SCRATCH"},
        {1'000'000'000'000ull, 80'000'000'000ull, "MEDIA"}, {128'000'000'000ull, 100'000'000'000ull, "HOME"},
        {4'000'000'000'000ull, 3'900'000'000'000ull, "ARCHIVE"}, {32'000'000'000ull, 1'000'000'000ull, "CARD"},
        {500'000'000'000ull, 250'000'000'000ull, "VMS"},    {8'000'000'000ull, 7'000'000'000ull, "BOOT"},
    };
    pc.logical_drives = 2 + count;
    for (int k = 0; k < count; ++k) {
        const Drive& d = kDrives[k];
        pc.add_drive_bytes(3 + k, d.capacity, d.free, d.label);
    }
}

struct Frames {
    std::vector<std::size_t> bytes; // per key wait with a changed screen
};

// A file that can't be opened gives an empty string, which BM_ScreenBytes tests for before it runs
// anything.
std::string help_file() {
    std::ifstream in(VOLMETER_HELP_FILE, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the program once from start to end on a fresh simulated PC and notes the size of the
// writer's output at each wait that shows something new. Entry 0 is the first screen, and entries
// 1 and 2 are the two moves as long as each Down changes the screen.
Frames run_frames(const TermCaps& caps, const std::string& help, int drives, int columns, int rows) {
    vm::SimPC pc;
    add_drives(pc, drives);
    pc.write_file("C:\\TOOLS\\VOLMETER.HLP", help);
    pc.screen_columns = columns;
    pc.screen_rows = rows;
    pc.press(vm::scan::Down);
    pc.press(vm::scan::Down);
    pc.key(27);
    TermWriter writer(caps, vm::host::ColorDepth::vga);
    // The same size as the PC's screen above; invalidate then makes the first frame a full one.
    writer.set_size(columns, rows);
    writer.invalidate();
    Frames f;
    vm::VideoMemory last{};
    std::vector<std::string> last_side;
    int last_marked = -1;
    bool first = true;
    // The lambda holds references to this function's locals, which is sound because run_volmeter
    // calls it before they go out of scope.
    pc.on_wait = [&](vm::SimPC& p) {
        // The cursor is not compared, so a wait where it alone moved adds no entry and can't shift
        // the later ones. The flag makes the first wait count even if the screen equals the zeroed
        // copy.
        if (!first && p.video == last && p.side_lines == last_side && p.side_marked == last_marked) return;
        std::string out;
        writer.set_side_lines(p.side_lines, p.side_marked);
        writer.frame(p.video, p.blinking, p.cursor_x, p.cursor_y, vm::host::shape_of_lines(p.cursor_start, p.cursor_end), out);
        f.bytes.push_back(out.size());
        last = p.video;
        last_side = p.side_lines;
        last_marked = p.side_marked;
        first = false;
    };
    vm::run_volmeter(pc, {});
    return f;
}

// Args: drives, terminal columns, rows.
void BM_ScreenBytes(benchmark::State& state) {
    TermCaps caps;
    if (!load_caps(caps)) {
        state.SkipWithError("no xterm-256color terminfo entry");
        return;
    }
    const std::string help = help_file();
    if (help.empty()) {
        state.SkipWithError("no help file at " VOLMETER_HELP_FILE);
        return;
    }
    Frames f;
    // The time covers the whole session, with the PC's set-up and the program's own work, and not
    // the writer alone. The figures below come from the last iteration.
    for (auto _ : state) {
        f = run_frames(caps, help, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                       static_cast<int>(state.range(2)));
        benchmark::DoNotOptimize(f.bytes.data());
    }
    // Guards the indices 0 to 2 used below.
    if (f.bytes.size() < 3) {
        state.SkipWithError("the program showed fewer than three screens");
        return;
    }
    // The counters print rounded; the label gives the bytes exactly.
    state.SetLabel("first screen " + std::to_string(f.bytes[0]) + " bytes, move " + std::to_string(f.bytes[1]) +
                   ", move " + std::to_string(f.bytes[2]));
    state.counters["first_screen_bytes"] = static_cast<double>(f.bytes[0]);
    // The first Down; selection_move_bytes is the second.
    state.counters["first_key_bytes"] = static_cast<double>(f.bytes[1]);
    state.counters["selection_move_bytes"] = static_cast<double>(f.bytes[2]);
}
BENCHMARK(BM_ScreenBytes)
    ->ArgNames({"drives", "cols", "rows"})
    ->Args({6, 80, 25})
    ->Args({12, 80, 24})
    ->Args({12, 80, 25})
    ->Args({12, 140, 30})
    ->Unit(benchmark::kMillisecond);

// One frame of a full screen, and one with nothing changed.
void BM_Frame(benchmark::State& state) {
    TermCaps caps;
    if (!load_caps(caps)) {
        state.SkipWithError("no xterm-256color terminfo entry");
        return;
    }
    const bool full = state.range(0) != 0;
    vm::VideoMemory cells{};
    // Character and attribute bytes alternate. As i is even, the characters cycle through 0xB0,
    // 0xB2, 0xB4, 0xB1, 0xB3, and the attribute changes every 20 cells: 0x17, 0x18, 0x19, then
    // 0x17 again.
    for (std::size_t i = 0; i < cells.size(); i += 2) {
        cells[i] = static_cast<std::uint8_t>(0xB0 + i % 5);
        cells[i + 1] = static_cast<std::uint8_t>(0x17 + (i / 40) % 3);
    }
    TermWriter writer(caps, vm::host::ColorDepth::vga);
    std::string out;
    // Sent before the timing so that the writer already knows these cells; without it the first
    // unchanged frame would be a full one.
    writer.frame(cells, false, 1, 1, vm::host::CursorShape::hidden, out);
    for (auto _ : state) {
        if (full) writer.invalidate();
        // Emptied each time, so that the counter after the loop holds the bytes of one frame.
        out.clear();
        writer.frame(cells, false, 1, 1, vm::host::CursorShape::hidden, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_Frame)->Arg(1)->Arg(0)->ArgNames({"full"});

} // namespace

BENCHMARK_MAIN();
