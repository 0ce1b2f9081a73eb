// The console side of the Windows host: the 80 x 25 cell buffer shown in a
// screen buffer of the program's own, and key events read as DOS codes.
//
// The cell buffer is the truth; flush() brings the console up to it with
// WriteConsoleOutputW for the cells that changed. The console's own buffer,
// its modes and its cursor are left as they were and given back on leaving.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/platform.h"

namespace vm::win {

class Console {
public:
    Console() = default;
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Takes the console; headless (nothing shown, no key ever comes) when
    // standard output is no console. False, with a message, when it is one
    // that cannot be taken.
    bool open(std::string& error);
    // Gives the console back as it was; safe to call more than once, and
    // from the thread of a console event.
    void close();
    void flush();
    // Hands the console to a child program and takes it back.
    void suspend();
    void resume();
    bool suspended() const { return suspended_; }

    int read_key();
    bool key_waiting();
    KeyWait wait_for_key(int ms);

    VideoMemory& video_memory() { return cells_; }
    void set_cursor_position(int x, int y);
    void set_cursor_lines(int start_line, int end_line);
    void set_blinking(bool blinking) { blinking_ = blinking; }
    void screen_size(int& columns, int& rows);
    void set_side_lines(const std::vector<std::string>& lines, int marked);
    void bell();

    bool headless() const { return headless_; }
    bool monochrome() const { return mono_; }

private:
    void update_size();
    void invalidate();
    void paint();
    void show_notice();
    void pump(DWORD timeout_ms);
    void small_screen_keys();
    // Leaves the program's buffer blank, its cursor where the console's own
    // was: a console that does not show the buffer given back (Wine's on a
    // terminal) is left clean.
    void blank_out();
    void give_back();

    std::mutex lock_; // the console is written by one thread at a time
    bool headless_ = true;
    bool open_ = false;
    bool suspended_ = false;
    bool mono_ = false;
    HANDLE in_ = INVALID_HANDLE_VALUE;       // console input
    HANDLE original_ = INVALID_HANDLE_VALUE; // the buffer that was active
    HANDLE buffer_ = INVALID_HANDLE_VALUE;   // the program's own
    bool close_in_ = false, close_original_ = false;
    DWORD in_mode_ = 0, out_mode_ = 0;
    CONSOLE_CURSOR_INFO cursor_saved_{};
    COORD cursor_at_{0, 0}; // the console's own cursor in its window

    VideoMemory cells_{};
    std::vector<CHAR_INFO> shown_; // what the console shows, columns_ x rows_
    bool valid_ = false;
    int columns_ = 80, rows_ = 25;
    SHORT left_ = 0, top_ = 0; // the window's origin in the buffer
    bool small_ = false;
    bool notice_shown_ = false;
    std::vector<std::string> side_lines_;
    int side_marked_ = -1;

    int cursor_x_ = 1, cursor_y_ = 1;
    int cursor_start_ = 6, cursor_end_ = 7;
    bool blinking_ = true;
    COORD cursor_shown_{-1, -1};
    int cursor_size_shown_ = -1; // 0 hidden

    std::deque<std::uint8_t> queue_;
    bool input_ended_ = false;
    bool mid_extended_ = false;
};

} // namespace vm::win
