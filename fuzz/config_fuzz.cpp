// The configuration file on arbitrary bytes: what load_config leaves must
// be what the screen can use (masked colours, a sort key that indexes the
// six orders, a companion name of at most 12 characters), and a whole batch
// run with those settings must draw and store without touching anything
// outside the screen.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_check.h"
#include "base/colors.h"
#include "frame/config.h"
#include "frame/launch.h"
#include "frame/volmeter.h"
#include "sim/sim_pc.h"
#include "survey/drives.h"

namespace {

vm::SimPC& machine() {
    static vm::SimPC pc;
    static bool ready = false;
    if (!ready) {
        pc.env["PATH"] = "C:\\DOS";
        pc.write_file("C:\\TOOLS\\VOLMETER.EXE", ""); // the store goes beside it
        pc.add_drive_bytes(3, 500'000'000, 123'456'789, "SYSTEM");
        pc.add_drive_bytes(4, 2'000'000'000'000ULL, 1'000'000'000'000ULL, "DATA_VOLUME");
        pc.add_drive_bytes(5, 1'457'664, 0);
        pc.logical_drives = 5;
        ready = true;
    }
    return pc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vm::SimPC& pc = machine();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    pc.write_file("C:\\DOS\\VOLMETER.CFG", bytes);

    vm::reset_program_state();
    vm::set_platform(pc);
    vm::load_config();
    const vm::ColorScheme& c = vm::color_scheme;
    for (const std::uint8_t fg : {c.letter_fg, c.capacity_fg, c.used_fg, c.free_fg, c.text_fg}) FUZZ_CHECK((fg & 0xF0) == 0);
    for (const std::uint8_t bg : {c.list_bg, c.totals_bg, c.scale_bg, c.bars_bg, c.detail_bg, c.graph_bg}) FUZZ_CHECK((bg & 0x0F) == 0);
    FUZZ_CHECK(vm::sort_order.key >= 1 && vm::sort_order.key <= 6);
    // At most one piece of a line: 118 characters less "2001=" and its line end.
    FUZZ_CHECK(vm::launch_state.companion_name.size() <= 118);
    const vm::Command command = vm::split_command(vm::launch_state.companion_name);
    FUZZ_CHECK(command.error.empty() || command.words.empty());

    // The same file through the whole program: start-up, survey, every
    // panel at the configured places, the store, the exit.
    pc.events.clear();
    pc.launches.clear();
    FUZZ_CHECK(vm::run_volmeter(pc, {"/A"}) == 0);
    // Exactly one screen of 24 lines of 79 characters and CR LF was stored;
    // and one store a run, not a store file that grows for the whole session.
    std::error_code ec;
    FUZZ_CHECK(std::filesystem::file_size(pc.host_path("C:\\TOOLS\\VOLMETER.dat"), ec) == 24 * 81);
    std::filesystem::remove(pc.host_path("C:\\TOOLS\\VOLMETER.dat"), ec);
    FUZZ_CHECK(vm::sort_order.key >= 1 && vm::sort_order.key <= 6);
    return 0;
}
