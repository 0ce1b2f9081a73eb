// The screen and keyboard side of the Linux host: the cell buffer shown in
// a real terminal, keys decoded into DOS codes.
#pragma once

#include <cstdint>

#include "frame/platform.h"

namespace vm::host {

class HostTerminal {
public:
    // Takes the terminal (or goes headless when standard output is not one).
    void open();
    // Gives the terminal back as it was; safe to call more than once.
    void close();
    // Writes the cells that changed since the last flush.
    void flush();
    // Hands the terminal to a child program and takes it back.
    void suspend();
    void resume();

    int read_key();
    bool key_waiting();
    KeyWait wait_for_key(int ms);

    VideoMemory& video_memory() { return cells_; }
    void set_cursor_position(int x, int y);
    void set_cursor_lines(int start_line, int end_line);
    void set_blinking(bool blinking);
    std::uint16_t equipment_word();
    bool ega_answered();
    void bell();

private:
    VideoMemory cells_{};
};

} // namespace vm::host
