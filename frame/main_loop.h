// The main loop: redraw, read a key, act on it.
#pragma once

#include <string>

#include "textwin/field.h"
#include "textwin/popup.h"

namespace vm {

struct MainLoopState {
    std::string main_hints;
    PopupWindow range_window;
    FieldSpec range_field;
};

extern MainLoopState main_loop_state;
void reset_main_loop_state();

[[noreturn]] void main_loop();

} // namespace vm
