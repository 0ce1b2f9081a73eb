// The screen and keyboard side of the Linux host: the cell buffer shown in
// a real terminal, keys decoded into DOS codes.
//
// The 80 x 25 cell buffer is the truth; flush() brings the terminal up to
// it, writing only the cells that changed. Key waits block in poll() on the
// terminal and the signal pipe, so an idle program uses no processor.
// Ctrl+Z and SIGTSTP stop the program with the terminal given back; it is
// taken again and drawn whole when the program continues.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <termios.h>

#include "base/platform.h"
#include "host/linux/term/key_decoder.h"
#include "host/linux/term/term_colors.h"
#include "host/linux/term/term_signals.h"
#include "host/linux/term/term_writer.h"

namespace vm::host {

class HostTerminal {
public:
    // The terminal on standard input and output, or on the given ones.
    explicit HostTerminal(int in_fd = 0, int out_fd = 1);
    ~HostTerminal();
    HostTerminal(const HostTerminal&) = delete;
    HostTerminal& operator=(const HostTerminal&) = delete;

    // Takes the terminal, or goes headless when standard output is not one
    // (nothing is written, no key ever comes). False, with a message, when
    // standard output is a terminal that cannot show the screen.
    bool open(std::string& error);
    // Gives the terminal back as it was; safe to call more than once.
    void close();
    // The same at the program's end: the screen it leaves is not drawn
    // first, only cleared where there is no alternate screen to leave.
    void close_at_exit();
    // Writes the cells that changed since the last flush.
    void flush();
    // The same once the program has been kept waiting a little (a call
    // that may wait for a drive begins): a call that answers at once costs
    // no paint, a slow one shows what the screen says meanwhile.
    void flush_later();
    // Hands the terminal to a child program and takes it back.
    void suspend();
    void resume();

    int read_key();
    bool key_waiting();
    // The terminal while the program waits for something else (a drive):
    // keys are kept for later, Ctrl+Z stops the program at once, and the
    // screen is shown again after a stop or a resize. What the wait is to
    // watch next.
    WaitWatch take_input_while_waiting();
    // The descriptor such a wait watches; -1 for none.
    int input_fd() const { return !headless_ && in_is_tty_ ? in_fd_ : -1; }
    KeyWait wait_for_key(int ms);

    VideoMemory& video_memory() { return cells_; }
    void set_cursor_position(int x, int y);
    void set_cursor_lines(int start_line, int end_line);
    void set_blinking(bool blinking);
    // The terminal's size as it is now (a resize is taken at once).
    void screen_size(int& columns, int& rows);
    // Drawn right of the 80 columns where the terminal is wider.
    void set_side_lines(const std::vector<std::string>& lines, int marked);
    std::uint16_t equipment_word();
    bool ega_answered();
    void bell();

    bool headless() const { return headless_; }
    bool blinking() const { return blinking_; }
    // Bytes sent to the terminal so far.
    std::uint64_t bytes_written() const { return bytes_written_; }
    // Keys handed to the program so far (an extended key counts once).
    std::uint64_t keys_read() const { return keys_read_; }
    // Called as a key wait begins, before anything is shown (for tests).
    std::function<void()> on_key_wait;

private:
    using Clock = std::chrono::steady_clock;

    void write_out(const std::string& bytes);
    void enter();
    void leave(bool at_exit);
    void settle();
    // The terminal is the program's to draw on now.
    bool can_draw() const;
    void check_signals();
    void stop_for_suspend_key();
    void update_size();
    void show_notice();
    bool read_input(int timeout_ms);
    void decode(bool at_end);
    void screen_small_keys();

    VideoMemory cells_{};
    bool headless_ = true;
    bool open_ = false;
    bool entered_ = false;
    bool suspended_ = false;
    int in_fd_ = 0;
    int out_fd_ = 1;
    bool in_is_tty_ = false;
    termios saved_modes_{};
    termios raw_modes_{};
    int in_flags_ = -1, out_flags_ = -1; // file status flags found at start
    ColorDepth depth_ = ColorDepth::vga;
    TermCaps caps_;
    std::unique_ptr<TermWriter> writer_;
    // What a paint is made from.
    struct PaintInput {
        VideoMemory cells{};
        int cursor_x = 0, cursor_y = 0;
        CursorShape shape = CursorShape::hidden;
        bool blinking = false;
        std::uint64_t writer_changes = 0;
        friend bool operator==(const PaintInput&, const PaintInput&) = default;
    };
    // A paint made for a call that may wait.
    struct Later {
        std::unique_ptr<TermWriter> writer; // as it will be once the paint went out
        std::string bytes;
        bool armed = false; // to go out unless the call ends first
        PaintInput input;
    };
    Later later_;
    std::uint64_t writer_changes_ = 0; // counts changes of writer_'s state
    KeyTable keys_;
    std::string enter_bytes_, leave_bytes_;

    int cursor_x_ = 1, cursor_y_ = 1;
    CursorShape shape_ = CursorShape::underline;
    bool blinking_ = true;
    int columns_ = 80, rows_ = 25;
    bool small_ = false;
    bool size_changed_ = false; // a new size a key wait has not told of yet
    bool notice_shown_ = false;

    std::string pending_;       // bytes of a key not complete yet
    Clock::time_point pending_since_{};
    std::deque<std::uint8_t> queue_; // DOS key bytes for read_key
    bool input_ended_ = false;
    bool mid_extended_ = false; // read_key gave the 0 of an extended key
    bool suspend_key_ = false;  // Ctrl+Z came: stop once the keys before it are taken
    int escape_delay_ms_ = 25;
    std::uint64_t bytes_written_ = 0;
    std::uint64_t keys_read_ = 0;
};

} // namespace vm::host
