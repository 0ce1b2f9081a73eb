#include "textwin/popup.h"

#include "textwin/screen.h"

namespace vm {
// Placeholder until the window kit lands; only initialisation is real.
bool kit_initialised = false;
void reset_popup_kit() { kit_initialised = false; }
int popup(int command, PopupWindow&, std::string_view, std::string_view) {
    if (!kit_initialised || command <= 0) {
        detect_display();
        kit_initialised = true;
        if (command <= 0) {
            screen_state.display_class = static_cast<std::int16_t>(screen_state.display_class & -command);
            return screen_state.display_class;
        }
    }
    return 0;
}
ItemPosition item_position(const PopupWindow&, int) { return {}; }
void popup_error(std::string_view) {}
} // namespace vm
