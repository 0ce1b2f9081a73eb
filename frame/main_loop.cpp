#include "frame/main_loop.h"

#include "frame/exit.h"
#include "textwin/cp437.h"

namespace vm {
// Placeholder until the main loop lands.
MainLoopState main_loop_state;
void reset_main_loop_state() {
    main_loop_state = MainLoopState{};
    static constexpr auto hints = cp437("F1-Help F2-Range F3-Store F4-         \x11┘/ESC-Exit \x1b\x1a-Sort(..) [char]\x18\x19-Drive");
    static_assert(hints.size() == 76);
    main_loop_state.main_hints = hints.str();
}
void main_loop() { program_exit(); }
} // namespace vm
