// The help file made of the fuzzer's bytes, opened and indexed as start-up
// does it, and closed again when the input is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frame/startup.h"
#include "base/search.h"
#include "interact/keyboard.h"
#include "frame/volmeter.h"
#include "interact/help_file.h"
#include "sim/sim_pc.h"
#include "textwin/popup.h"

namespace vm::fuzz {

class HelpUnderTest {
public:
    HelpUnderTest(SimPC& pc, const std::uint8_t* data, std::size_t size) {
        pc.env["PATH"] = "C:\\TOOLS";
        pc.events.clear(); // what accumulates would cost a leak check every run
        pc.write_file("C:\\TOOLS\\VOLMETER.HLP", std::string(reinterpret_cast<const char*>(data), size));
        reset_program_state();
        set_platform(pc);
        PopupWindow init;
        startup_state.video_mode = static_cast<std::int16_t>(popup(-7, init, "", ""));
        status_line.loading_hints.resize(14);
        open_help_file();
    }
    ~HelpUnderTest() = default;
    HelpUnderTest(const HelpUnderTest&) = delete;
    HelpUnderTest& operator=(const HelpUnderTest&) = delete;
};

} // namespace vm::fuzz
