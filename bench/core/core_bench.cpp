// The survey of A: to Z: with 26 drives present and the full redraw of the
// main screen into the cell buffer, on the simulated PC (no terminal: what
// the terminal side then sends is term_writer_bench's part).
#include <benchmark/benchmark.h>

#include "display/panels.h"
#include "frame/main_loop.h"
#include "frame/main_screen.h"
#include "frame/startup.h"
#include "frame/volmeter.h"
#include "interact/keyboard.h"
#include "sim/sim_pc.h"
#include "survey/drives.h"

namespace {

// 26 drives from a floppy to tens of terabytes, each with a label.
void add_drives(vm::SimPC& pc) {
    pc.logical_drives = 26;
    for (int d = 1; d <= 26; ++d) {
        const std::uint64_t cap = 1'457'664ull << (d % 24);
        pc.add_drive_bytes(d, cap, cap / static_cast<std::uint64_t>(d + 1), "VOLUME" + std::to_string(d));
    }
}

struct Machine {
    vm::SimPC pc;
    Machine() {
        add_drives(pc);
        vm::reset_program_state();
        vm::set_platform(pc);
        vm::start_up({"A-Z"});
        vm::read_drive_data();
    }
};

void full_redraw() {
    vm::draw_main_screen();
    vm::draw_drive_list();
    vm::draw_totals_box();
    vm::draw_bar_rows();
    vm::draw_scale();
    vm::draw_status_line(vm::main_loop_state.main_hints);
    vm::draw_detail_panel(3);
}

void BM_Survey26Drives(benchmark::State& state) {
    Machine m;
    for (auto _ : state) {
        vm::read_drive_data();
        benchmark::DoNotOptimize(vm::totals.capacity);
        m.pc.events.clear();
    }
    state.SetLabel("A: to Z:, 26 present");
}
BENCHMARK(BM_Survey26Drives)->Unit(benchmark::kMicrosecond);

void BM_FullRedraw26Drives(benchmark::State& state) {
    Machine m;
    for (auto _ : state) {
        full_redraw();
        benchmark::DoNotOptimize(m.pc.video.data());
    }
    state.SetLabel("frame, list, totals, bars, scale, status, detail");
}
BENCHMARK(BM_FullRedraw26Drives)->Unit(benchmark::kMicrosecond);

void BM_SurveyAndFullRedraw26Drives(benchmark::State& state) {
    Machine m;
    for (auto _ : state) {
        vm::read_drive_data();
        full_redraw();
        benchmark::DoNotOptimize(m.pc.video.data());
        m.pc.events.clear();
    }
}
BENCHMARK(BM_SurveyAndFullRedraw26Drives)->Unit(benchmark::kMicrosecond);

// The whole batch run: start-up, survey, screen, store, exit.
void BM_WholeBatchRun26Drives(benchmark::State& state) {
    vm::SimPC pc;
    add_drives(pc);
    pc.write_file("C:\\TOOLS\\VOLMETER.EXE", "");
    for (auto _ : state) {
        benchmark::DoNotOptimize(vm::run_volmeter(pc, {"/A", "A-Z"}));
        pc.write_file("C:\\TOOLS\\VOLMETER.dat", "");
        pc.events.clear();
    }
}
BENCHMARK(BM_WholeBatchRun26Drives)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
