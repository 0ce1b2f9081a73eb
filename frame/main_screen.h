// The main window frame with its title and version line; two text helpers.
#pragma once

#include <string>
#include <string_view>

#include "textwin/popup.h"

namespace vm {

struct MainScreen {
    std::string title_text;
    std::string version_text;
    PopupWindow main_window;
};

extern MainScreen main_screen;

void draw_main_screen();
void draw_version_line();
// Copy src over the start of dest without making dest longer.
int overlay_text(std::string& dest, std::string_view src);
// value modulo 10^width as exactly width digits over the start of dest.
void put_number_field(int width, std::string& dest, int value);

} // namespace vm
