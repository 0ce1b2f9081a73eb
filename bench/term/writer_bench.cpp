// Bytes the changed-cell writer sends for the program's first screen, for
// the first key (↓, which ends the start-up wait) and for a selection move
// (↓ again), with the program running on the simulated PC
// and the terminal an xterm with 256 colours; and the time a frame takes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include "host/term_writer.h"
#include "sim/sim_pc.h"

namespace {

using vm::host::TermCaps;
using vm::host::TermWriter;

bool load_caps(TermCaps& caps) {
    const int fd = ::open("/dev/null", O_WRONLY);
    const bool ok = vm::host::setup_terminfo(fd, "xterm-256color") && vm::host::load_term_caps(caps, true);
    ::close(fd);
    return ok;
}

void add_drives(vm::SimPC& pc) {
    pc.logical_drives = 8;
    pc.add_drive_bytes(3, 512'110'190'592ull, 201'326'592'000ull, "SYSTEM");
    pc.add_drive_bytes(4, 2'000'398'934'016ull, 1'500'000'000'000ull, "DATA");
    pc.add_drive_bytes(5, 64'000'000'000ull, 3'000'000'000ull, "USB");
    pc.add_drive_bytes(6, 1'440'000ull, 200'000ull, "");
    pc.add_drive_bytes(7, 250'000'000'000ull, 125'000'000'000ull, "BACKUP");
    pc.add_drive_bytes(8, 16'000'000'000ull, 15'000'000'000ull, "SCRATCH");
}

struct Frames {
    std::vector<std::size_t> bytes; // per key wait with a changed screen
};

Frames run_frames(const TermCaps& caps) {
    vm::SimPC pc;
    add_drives(pc);
    pc.press(vm::scan::Down);
    pc.press(vm::scan::Down);
    pc.key(27);
    TermWriter writer(caps, vm::host::ColorDepth::vga);
    writer.invalidate();
    Frames f;
    vm::VideoMemory last{};
    bool first = true;
    pc.on_wait = [&](vm::SimPC& p) {
        if (!first && p.video == last) return;
        std::string out;
        writer.frame(p.video, p.blinking, p.cursor_x, p.cursor_y, vm::host::shape_of_lines(p.cursor_start, p.cursor_end), out);
        f.bytes.push_back(out.size());
        last = p.video;
        first = false;
    };
    vm::run_volmeter(pc, {});
    return f;
}

void BM_ScreenBytes(benchmark::State& state) {
    TermCaps caps;
    if (!load_caps(caps)) {
        state.SkipWithError("no xterm-256color terminfo entry");
        return;
    }
    Frames f;
    for (auto _ : state) {
        f = run_frames(caps);
        benchmark::DoNotOptimize(f.bytes.data());
    }
    if (f.bytes.size() < 3) {
        state.SkipWithError("the program showed fewer than three screens");
        return;
    }
    state.counters["first_screen_bytes"] = static_cast<double>(f.bytes[0]);
    state.counters["first_key_bytes"] = static_cast<double>(f.bytes[1]);
    state.counters["selection_move_bytes"] = static_cast<double>(f.bytes[2]);
}
BENCHMARK(BM_ScreenBytes)->Unit(benchmark::kMillisecond);

// One frame of a full screen, and one with nothing changed.
void BM_Frame(benchmark::State& state) {
    TermCaps caps;
    if (!load_caps(caps)) {
        state.SkipWithError("no xterm-256color terminfo entry");
        return;
    }
    const bool full = state.range(0) != 0;
    vm::VideoMemory cells{};
    for (std::size_t i = 0; i < cells.size(); i += 2) {
        cells[i] = static_cast<std::uint8_t>(0xB0 + i % 5);
        cells[i + 1] = static_cast<std::uint8_t>(0x17 + (i / 40) % 3);
    }
    TermWriter writer(caps, vm::host::ColorDepth::vga);
    std::string out;
    writer.frame(cells, false, 1, 1, vm::host::CursorShape::hidden, out);
    for (auto _ : state) {
        if (full) writer.invalidate();
        out.clear();
        writer.frame(cells, false, 1, 1, vm::host::CursorShape::hidden, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_Frame)->Arg(1)->Arg(0)->ArgNames({"full"});

} // namespace

BENCHMARK_MAIN();
