// F6: the history of the selected drive in a window of its own, with a
// chart of its space in use per day, its growth and when it will be full.
#pragma once

#include "textwin/popup.h"

namespace vm {

inline constexpr int kHistoryHelpTopic = 15;

extern PopupWindow history_window;

// Opens the window for drive (1 = A:), waits for Esc or F6 (F1 shows the
// help on the history) and gives the screen back as it was.
void show_history_window(int drive);

} // namespace vm
