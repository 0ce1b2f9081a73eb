// The message window at the bottom left of the screen, and the beep.
#pragma once

#include <string_view>

#include "textwin/popup.h"

namespace vm {

extern PopupWindow message_window;

int open_message(std::string_view text);
void close_message();
int message_box(std::string_view text);
void beep();

} // namespace vm
