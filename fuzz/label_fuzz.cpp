// Volume labels on arbitrary bytes (UTF-8 as blkid reports it, or not):
// the 8.3 form of at most 11 CP437 characters, which the detail panel
// shows in its 12-character field without touching any other cell of the
// screen.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "display/panels.h"
#include "base/colors.h"
#include "frame/volmeter.h"
#include "base/dos_match.h"
#include "host/linux/helper/labels.h"
#include "sim/sim_pc.h"
#include "survey/drives.h"
#include "textwin/console.h"

namespace {

// The detail panel of D: with its surveyed label as the host reports it
// (any bytes), or none.
vm::VideoMemory panel_with(vm::SimPC& pc, bool has_label, const std::string& reported) {
    for (vm::Filesystem& fs : vm::survey_result.filesystems) {
        if (fs.letter == 4) fs.label = has_label ? reported : std::string();
    }
    vm::console_set_attr(0x07);
    vm::console_clear();
    vm::draw_detail_panel(4);
    return pc.video;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vm::SimPC pc;
    static bool ready = false;
    if (!ready) {
        pc.add_drive_bytes(4, 2'000'000'000, 500'000'000);
        ready = true;
    }
    const std::string reported(reinterpret_cast<const char*>(data), size);

    const std::string name = vm::dos_volume_label(reported);
    FUZZ_CHECK(name.size() <= 12);
    if (name.size() > 8) FUZZ_CHECK(name[8] == '.');
    FUZZ_CHECK(vm::host::unescape_udev_name(reported).size() <= reported.size());

    vm::reset_program_state();
    vm::set_platform(pc);
    vm::drive_range = {3, 5};
    vm::read_drive_data();
    const vm::VideoMemory blank = panel_with(pc, false, "");
    const vm::VideoMemory shown = panel_with(pc, true, reported);

    // The field: the label without the dot of its 8.3 form, up to its
    // first NUL, padded with blanks.
    std::string expected = name;
    if (expected.size() > 8) expected.erase(8, 1);
    expected = expected.substr(0, expected.find('\0'));
    expected.resize(12, ' ');
    const int fx = vm::color_scheme.detail_column + 3, fy = vm::color_scheme.detail_row + 1;
    for (int y = 1; y <= 25; ++y) {
        for (int x = 1; x <= 80; ++x) {
            const auto at = static_cast<std::size_t>(((y - 1) * 80 + (x - 1)) * 2);
            if (y == fy && x >= fx && x < fx + 12) {
                FUZZ_CHECK(shown[at] == static_cast<std::uint8_t>(expected[static_cast<std::size_t>(x - fx)]));
                FUZZ_CHECK(shown[at + 1] == blank[at + 1]);
            } else {
                FUZZ_CHECK(shown[at] == blank[at] && shown[at + 1] == blank[at + 1]);
            }
        }
    }
    return 0;
}
