#include "interact/keyboard.h"

#include "interact/help_viewer.h"

namespace vm {
// Placeholder until the keyboard lands.
KeyState key_state;
StatusLine status_line;
HelpHook help_hook = &show_help;
void reset_keyboard_state() {
    key_state = KeyState{};
    status_line = StatusLine{};
    help_hook = &show_help;
}
int get_key() { return 27; }
void set_key_timeout(int, int) {}
void clear_key_timeout() {}
void draw_status_line(std::string_view) {}
void save_status_line() {}
void restore_status_line() {}
} // namespace vm
