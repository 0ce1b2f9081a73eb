// The main loop: redraw, read a key, act on it.
#pragma once

#include <cstdint>
#include <string>

#include "textwin/field.h"
#include "textwin/popup.h"

namespace vm {

struct MainLoopState {
    std::string main_hints;
    PopupWindow range_window;
    FieldSpec range_field;
    std::int16_t selected_drive = 0;
    std::int16_t lowest_present = 26;
    std::int16_t highest_present = 0;
    bool full_redraw = true;
    bool first_pass = true;
};

extern MainLoopState main_loop_state;

[[noreturn]] void main_loop();

// The screen into the store file, with its version line, and the drives'
// records into the sample log: 0 when the screen was stored, else an
// errno value and why (when given) in a few words.
int store_with_samples(std::string* why = nullptr);

// The messages after a store that went to the file, or could not be
// written (and why, when known).
std::string store_done_message(const std::string& file_name);
std::string store_failed_message(const std::string& file_name, const std::string& why = {});

} // namespace vm
