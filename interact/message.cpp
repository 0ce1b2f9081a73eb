#include "interact/message.h"
#include "base/program_state.h"

#include <algorithm>

#include "base/platform.h"
#include "interact/keyboard.h"
#include "base/cp437.h"

namespace vm {

namespace {

constexpr auto kTitle = cp437("┤ MESSAGE ├");
constexpr auto kHints = cp437("F1-Help ESC-Cancel ANY OTHER KEY-Continue");

PopupWindow fresh_message_window() {
    PopupWindow w;
    w.style = 11;
    w.column = 2;
    w.row = 20;
    w.rows = 1;
    w.body_attr = 260;
    return w;
}

} // namespace

VM_PROGRAM_WIDE(PopupWindow, message_window, fresh_message_window())

int open_message(std::string_view text) {
    const auto nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    // A text without a line still gets a window one row high.
    const int n = std::max(static_cast<int>(std::count(text.begin(), text.end(), '~')), 1);
    message_window.row = static_cast<std::int16_t>(21 - n);
    message_window.rows = static_cast<std::int16_t>(n);
    return popup(1, message_window, kTitle.view(), text);
}

void close_message() {
    // A window that could not open has been reported already; closing it
    // would only add a second, misleading notice.
    if (!message_window.saved) return;
    popup(30, message_window, "", "");
}

int message_box(std::string_view text) {
    beep();
    save_status_line();
    draw_status_line(kHints.view());
    open_message(text);
    const int k = get_key();
    close_message();
    restore_status_line();
    if (k == 0) return key_state.scan_code;
    if (k == 27) return 0;
    if (k > 90) return k - 32;
    return k;
}

void beep() {
    platform().tones(1193181 / 2000, 50, 1, 0);
}

} // namespace vm
