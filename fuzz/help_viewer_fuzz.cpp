// The help viewer over arbitrary help files: every topic key, paging both
// ways, the index and Esc; afterwards the screen under the viewer, status
// line included, is exactly as it was.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/help_setup.h"
#include "interact/help_file.h"
#include "interact/help_viewer.h"
#include "interact/keyboard.h"
#include "sim/sim_pc.h"
#include "textwin/console.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vm::SimPC pc;
    const vm::fuzz::HelpUnderTest help(pc, data, size);
    const vm::HelpFile& hf = vm::help_file;
    if (hf.available == 0) return 0;

    // The viewer over a known screen: every topic key, paging both ways.
    vm::console_set_attr(0x1E);
    vm::console_clear();
    for (int y = 1; y <= 24; ++y) {
        vm::console_goto(1, y);
        vm::console_print("row %02d .......................................................", y);
    }
    vm::draw_status_line("F1-Help ESC-Exit");
    const vm::VideoMemory before = pc.video;
    // Keys past the last topic act as the last one: one more is enough.
    static const char kTopics[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int t = 0; t <= hf.last_topic + 1 && t < 36; ++t) {
        pc.key(kTopics[t]);
        pc.press(vm::scan::PgDn);
        pc.press(vm::scan::End);
        pc.press(vm::scan::PgUp);
    }
    pc.press(vm::scan::F1);
    pc.key(27);
    vm::set_help_topic(size % 7);
    vm::show_help();
    FUZZ_CHECK(pc.video == before);
    while (pc.keys_left() > 0) pc.read_key();
    return 0;
}
