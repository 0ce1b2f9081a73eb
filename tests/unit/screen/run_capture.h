// Runs the whole program on the simulated PC and keeps the screen as it was
// at the last key wait, before the final key took effect (the end of the
// program may put the screen back as it found it).
#pragma once

#include <string>
#include <vector>

#include "sim/sim_pc.h"

namespace vm::test {

struct Captured {
    int exit_code = -1;
    VideoMemory video{}; // the screen at the last key wait
    int waits = 0;
};

inline Captured run_and_capture(SimPC& pc, const std::vector<std::string>& args) {
    Captured c;
    pc.on_wait = [&c](SimPC& p) {
        c.video = p.video;
        ++c.waits;
    };
    c.exit_code = run_volmeter(pc, args);
    pc.on_wait = nullptr;
    return c;
}

// A machine showing a captured screen, for screen_is and attrs_are.
inline const SimPC& showing(const Captured& c) {
    static SimPC holder;
    holder.video = c.video;
    return holder;
}

} // namespace vm::test
