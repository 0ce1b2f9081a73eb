#include "interact/help_viewer.h"

namespace vm {
// Placeholder until the help viewer lands.
HelpContext help_context;
PopupWindow help_frame_window;
PopupWindow help_text_window;
void reset_help_viewer() {
    help_context = HelpContext{};
    help_frame_window = PopupWindow{};
    help_text_window = PopupWindow{};
}
void set_help_topic(int topic) { help_context.topic = static_cast<std::int16_t>(topic); }
void show_help() {}
void init_help_text_window() {}
} // namespace vm
