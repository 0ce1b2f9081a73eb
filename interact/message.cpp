#include "interact/message.h"

namespace vm {
// Placeholder until the message box lands.
PopupWindow message_window;
void reset_message_state() { message_window = PopupWindow{}; }
int open_message(std::string_view) { return 0; }
void close_message() {}
int message_box(std::string_view) { return 0; }
void beep() {}
} // namespace vm
