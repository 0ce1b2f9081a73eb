// The paged help viewer that F1 opens.
#pragma once

#include <cstdint>
#include <string>

#include "textwin/popup.h"

namespace vm {

// Keys write the wanted topic and page here; a page that differs from shown_page has yet to be
// drawn.
struct HelpContext {
    std::int16_t topic = 0;
    std::int16_t page = 0;
    std::int16_t shown_page = 0;
    // Screen row of the frame's top border; the text starts one row below.
    std::int16_t top = 2;
    std::string help_title;
    std::string help_hints;
    bool frame_drawn = false;
    bool leaving = false;
};

extern HelpContext help_context;
extern PopupWindow help_frame_window;
extern PopupWindow help_text_window;

void set_help_topic(int topic);
void show_help();
void init_help_text_window();

} // namespace vm
