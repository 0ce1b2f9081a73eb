/*
 * Shows the help file a page at a time in two popups, a frame with title and paging marks and a
 * text window inside it. show_help loops: prepare_page clamps and loads what help_context asks
 * for, the frame is drawn if it is not up, and run_page_keys shows the text and turns keys into a
 * new topic or page. The key loop returns once that request differs from the loaded topic or
 * shown_page. A new topic closes the frame and builds it again; a page turn keeps it.
 */
#include "interact/help_viewer.h"
#include "base/program_state.h"

#include <algorithm>
#include <cstdio>

#include "base/colors.h"
#include "base/platform.h"
#include "interact/help_file.h"
#include "interact/keyboard.h"
#include "interact/message.h"
#include "base/cp437.h"
#include "textwin/screen.h"

namespace vm {

namespace {

constexpr auto kTitle = cp437("╡ Help Page x ═\x10                                                        ╞");
static_assert(kTitle.size() == 73);
// draw_status_line starts a new entry at a plain space, so the spaces inside an entry are no-break
// ones. The literal is split after \x1D because the 9 would otherwise be read as part of the
// escape.
constexpr auto kHints = cp437("F1-Help\u00A0Index \x11┘/ESC-Exit\u00A0Help [1\x1D" "9\u00A0A\x1D" "Z]-Help\u00A0Page Pageup Pagedown Home End");
static_assert(kHints.size() == 75 && kHints[50] == ' ');
constexpr auto kMoreBox = cp437("╡ MORE  1/x  ╞");
static_assert(kMoreBox.size() == 14);

constexpr std::size_t kHintsOnePage = 50; // the hints without the paging keys
constexpr int kTopicCharAt = 12;
constexpr int kHeadingAt = 17;
constexpr int kMoreColumn = 2 + 61;
// Columns inside the MORE box: it starts at 63, so the two-character page number covers offsets 7
// and 8, and the count offsets 10 and 11.
constexpr int kPageNumberColumn = 2 + 68;
constexpr int kPageCountColumn = 2 + 71;
constexpr int kScrollColumn = 78;
constexpr std::int16_t kHelpTop = 2; // the frame's top row

HelpContext initial_help_context() {
    HelpContext c;
    c.help_title = kTitle.str();
    c.help_hints = kHints.str();
    return c;
}

PopupWindow initial_help_window(int style, int column, int row) {
    PopupWindow w;
    w.style = static_cast<std::int16_t>(style);
    w.column = static_cast<std::int16_t>(column);
    w.row = static_cast<std::int16_t>(row);
    w.body_attr = 260;
    return w;
}

} // namespace

VM_PROGRAM_WIDE(HelpContext, help_context, initial_help_context())
VM_PROGRAM_WIDE(PopupWindow, help_frame_window, initial_help_window(12, 2, HelpContext{}.top))
VM_PROGRAM_WIDE(PopupWindow, help_text_window, initial_help_window(21, 4, HelpContext{}.top + 1))

namespace {

void window_rows(int rows) {
    help_frame_window.rows = static_cast<std::int16_t>(rows);
    help_text_window.rows = static_cast<std::int16_t>(rows);
}

int bottom_border_row() { return help_context.top + help_file.page_rows + 1; }

bool frame_open() { return help_frame_window.saved.has_value(); }

// The page is clamped only after the topic is loaded, because last_page has to be that topic's.
// Loading also resets the page to 0.
void prepare_page() {
    HelpContext& hc = help_context;
    HelpFile& hf = help_file;
    hc.topic = static_cast<std::int16_t>(std::clamp<int>(hc.topic, 0, hf.last_topic));
    if (hc.topic != hf.loaded_topic) {
        load_help_topic(hc.topic);
        std::fill(hc.help_title.begin() + 16, hc.help_title.begin() + 72, ' ');
        // Replacing exactly as many characters as the heading has keeps the title's length. A
        // heading of 54 characters ends at offset 70, short of the closing border at 72.
        hc.help_title.replace(kHeadingAt, hf.heading.size(), hf.heading);
        // Topic 7 shows as 7 and topic 12 as C, the same keys that choose them in run_page_keys.
        hc.help_title[kTopicCharAt] = static_cast<char>(hc.topic < 10 ? '0' + hc.topic : 'A' + hc.topic - 10);
        hc.page = 0;
    }
    hc.page = static_cast<std::int16_t>(std::clamp<int>(hc.page, 0, hf.last_page));
    hc.shown_page = hc.page;
    read_help_page(hc.page);
    if (!hc.frame_drawn) {
        // Every topic hangs from the same row, so that turning from one
        // to another never moves its first line.
        window_rows(hf.page_rows);
        hc.top = kHelpTop;
        help_frame_window.row = hc.top;
        help_text_window.row = static_cast<std::int16_t>(hc.top + 1);
    }
}

// The position of the page within the topic, in the frame's right border.
void draw_scroll_bar(int x, int y, int h, int p, int n) {
    if (h < 1 || n < 1) return;
    // One row cannot hold two arrows, and h - 2 below would be negative.
    if (h == 1) {
        write_char(x, y, 0x04);
        return;
    }
    for (int i = 0; i < h; ++i) write_char(x, y + i, 0xB3);
    // With 20 rows, page 1 of 0 to 2 gives t = 6 and b = 12.67, so the arrows stand at offsets 6
    // and 12 with shading between. The limits keep the lower arrow inside the bar and below the
    // upper one, however many pages there are.
    const int t = std::min(h * p / n, h - 2);
    float b = static_cast<float>(t) + static_cast<float>(h) / static_cast<float>(n);
    b = std::min(b, static_cast<float>(h - 1));
    const int bottom = std::max(static_cast<int>(b), t + 1);
    write_char(x, y + t, 0x1E);
    write_char(x, y + bottom, 0x1F);
    for (int r = y + bottom - 1; r > y + t && read_char(x, r) != 0x1E; --r) write_char(x, r, 0xB1);
}

void leave() {
    // No clamped topic equals -1, so show_help sees a change and closes the frame, and the next
    // opening loads its topic afresh.
    help_file.loaded_topic = -1;
    help_context.leaving = true;
}

// One key read straight from the keyboard, without time-out or F1 hook;
// an extended key as 256 + its code, the end of the keyboard as -1.
int read_viewer_key() {
    // get_key would call help_hook on F1 and open the viewer inside itself. Here F1 arrives as 0
    // then 59 and is returned as 315.
    const int c = platform().read_key();
    if (c != 0) return c;
    const int code = platform().read_key();
    return code < 0 ? -1 : 256 + code;
}

void run_page_keys() {
    HelpContext& hc = help_context;
    HelpFile& hf = help_file;
    if (popup(1, help_text_window, "", hf.page_text) != 0) {
        // Without its page window the viewer cannot show anything.
        leave();
        return;
    }
    // The frame's parts are drawn only over a frame that is there.
    if (frame_open()) {
        for (int x = 5; x <= 75; ++x) write_attr(x, hc.top, help_text_window.highlight_attr);
        draw_scroll_bar(kScrollColumn, hc.top + 1, hf.page_rows, hc.page, hf.last_page + 1);
    }

    // A key that leaves topic and page as they were, such as the current topic's own digit, just
    // waits for the next one.
    while (hc.topic == hf.loaded_topic && hc.page == hc.shown_page) {
        int key = read_viewer_key();
        if (key < 0) { // the keyboard has reached its end: nobody can page
            leave();
            break;
        }
        if (key >= 256) {
            switch (key - 256) {
            case 59: hc.topic = 0; hc.page = 0; break;
            case 71: hc.page = 0; break;
            case 72: case 73:
                if (hc.page > 0) --hc.page; else beep();
                break;
            case 80: case 81:
                if (has_next_help_page(hc.topic, hc.page)) ++hc.page; else beep();
                break;
            case 79: hc.page = hf.last_page; break;
            default: break;
            }
            // Falling through would beep after every page turn, since an extended key matches no
            // digit or letter.
            continue;
        }
        if (key == 13 || key == 27) {
            leave();
            break;
        }
        if (key >= 'a' && key <= 'z') key -= 32;
        int chosen = -1;
        if (key >= '0' && key <= '9') chosen = key - '0';
        if (key >= 'A' && key <= 'Z') chosen = key - 'A' + 10;
        // A topic the help file does not have is refused like any other key.
        if (chosen < 0 || chosen > hf.last_topic) {
            beep();
        } else {
            hc.topic = static_cast<std::int16_t>(chosen);
        }
    }
    popup(30, help_text_window, "", "");
}

} // namespace


// Only the low eight bits count, taken as signed: 200 becomes -56, which prepare_page clamps to
// topic 0.
void set_help_topic(int topic) { help_context.topic = static_cast<std::int16_t>(static_cast<std::int8_t>(topic)); }

void init_help_text_window() {
    popup(3, help_text_window, "", help_file.page_text);
    // Flips the intensity bit of the foreground, so 0x07 becomes 0x0F and 0x0F becomes 0x07.
    auto flipped = static_cast<std::uint8_t>(help_text_window.item_attr ^ 0x08);
    if (screen_state.display_class != 0) flipped = readable_attr(flipped, screen_state.blink_enabled);
    help_text_window.item_attr = flipped;
}

void show_help() {
    HelpContext& hc = help_context;
    HelpFile& hf = help_file;
    if (hf.available == 0) return;
    hc.leaving = false;
    hc.frame_drawn = false;
    // Paging overwrites topic and page, so the caller's values are kept here and put back at the
    // end.
    const std::int16_t caller_topic = hc.topic;
    const std::int16_t caller_page = hc.page;
    save_status_line();
    while (!hc.leaving) {
        draw_status_line(status_line.loading_hints);
        prepare_page();
        if (!hc.frame_drawn) {
            // Set even if the popup is refused, so that a page turn does not try the frame again;
            // frame_open() guards the drawing on it.
            hc.frame_drawn = true;
            popup(1, help_frame_window, hc.help_title, " ~");
            if (hf.last_page != 0) {
                hc.help_hints = kHints.str();
            } else {
                hc.help_hints = kHints.str().substr(0, kHintsOnePage);
            }
            if (hf.last_page != 0 && frame_open()) {
                write_string(kMoreColumn, bottom_border_row(), kMoreBox.view());
                char count[8];
                // Pages count from 0, so last_page 3 shows as 4. The count is written once per
                // frame, the page number on each pass.
                std::snprintf(count, sizeof count, "%-2d", hf.last_page + 1);
                write_string(kPageCountColumn, bottom_border_row(), count);
            }
        }
        draw_status_line(hc.help_hints);
        if (hf.last_page != 0 && frame_open()) {
            char number[8];
            std::snprintf(number, sizeof number, "%2d", hc.page + 1);
            write_string(kPageNumberColumn, bottom_border_row(), number);
        }
        run_page_keys();
        if (hc.topic != hf.loaded_topic) {
            hc.frame_drawn = false;
            // A frame the kit refused to open has nothing to put back.
            if (frame_open()) popup(30, help_frame_window, "", "");
        }
    }
    restore_status_line();
    hc.topic = caller_topic;
    hc.page = caller_page;
}

} // namespace vm
