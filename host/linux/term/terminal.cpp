#include "host/linux/term/terminal.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "host/linux/term/term_hold.h"
#include "host/linux/term/term_notice.h"
#include "host/linux/term/term_signals.h"

namespace vm::host {

namespace {

bool no_color_asked() {
    const char* v = std::getenv("NO_COLOR");
    return v != nullptr && v[0] != '\0';
}

int escape_delay_from_env() {
    const char* v = std::getenv("ESCDELAY");
    if (v == nullptr || v[0] == '\0') return 25;
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    if (*end != '\0' || ms < 0) return 25;
    return static_cast<int>(std::min(ms, 1000L));
}

// How long a call may keep the program waiting before the screen is shown
// as it stands (the survey's "Reading Drive" message on a slow drive).
constexpr int kPaintAfterMs = 40;

} // namespace

HostTerminal::HostTerminal(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

HostTerminal::~HostTerminal() { close(); }

bool HostTerminal::open(std::string& error) {
    if (open_) return true;
    headless_ = isatty(out_fd_) == 0;
    depth_ = no_color_asked() ? ColorDepth::mono : ColorDepth::vga;
    if (headless_) {
        // Nothing to show and nobody to answer: the keyboard is at its end.
        input_ended_ = true;
        open_ = true;
        return true;
    }
    if (!setup_terminfo(out_fd_, nullptr)) {
        const char* term = std::getenv("TERM");
        error = std::string("the terminal type \"") + (term != nullptr ? term : "") + "\" is not known to terminfo";
        return false;
    }
    std::setlocale(LC_CTYPE, "");
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    if (!load_term_caps(caps_, utf8)) {
        error = "this terminal cannot place the cursor, so it cannot show the screen";
        return false;
    }
    depth_ = depth_for(caps_.colors, no_color_asked());
    writer_ = std::make_unique<TermWriter>(caps_, depth_);
    keys_ = terminfo_key_table();
    escape_delay_ms_ = escape_delay_from_env();

    in_is_tty_ = isatty(in_fd_) != 0;
    if (in_is_tty_ && tcgetattr(in_fd_, &saved_modes_) == 0) {
        raw_modes_ = saved_modes_;
        // Keys one by one without echo. Ctrl+C stays the interrupt; Ctrl+S
        // and Ctrl+Q are plain keys. Ctrl+Z is read as a key too: the stop
        // then comes in order, after the keys typed before it, which the
        // terminal's own suspend character would throw away.
        raw_modes_.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
        raw_modes_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
        raw_modes_.c_cc[VMIN] = 1;
        raw_modes_.c_cc[VTIME] = 0;
        raw_modes_.c_cc[VSUSP] = _POSIX_VDISABLE;
    } else {
        in_is_tty_ = false;
    }
    // A child may leave O_NONBLOCK behind; these are put back after it.
    out_flags_ = fcntl(out_fd_, F_GETFL);
    in_flags_ = fcntl(in_fd_, F_GETFL);

    // The terminal's own cursor shape back: DECSCUSR 0 where the terminal
    // takes it, else its reset string.
    const std::string cursor_reset = !caps_.ss.empty() ? cap_param(caps_.ss, 0) : cap_plain(caps_.se);
    enter_bytes_ = cap_plain(caps_.smcup) + cap_plain(caps_.smkx) + cap_plain(caps_.rmam);
    // CAN first: it ends an escape sequence a crash or a stop may have cut
    // in half.
    leave_bytes_ = "\x18" + cap_plain(caps_.sgr0) + cursor_reset + cap_plain(caps_.cnorm) + cap_plain(caps_.smam) +
                   cap_plain(caps_.rmkx) + cap_plain(caps_.rmcup);
    open_ = true;
    enter();
    return true;
}

void HostTerminal::enter() {
    TerminalHold hold;
    hold.out_fd = out_fd_;
    hold.modes_fd = in_is_tty_ ? in_fd_ : -1;
    hold.shell_modes = saved_modes_;
    hold.program_modes = raw_modes_;
    hold.out_flags = out_flags_;
    hold.in_fd = in_fd_;
    hold.in_flags = in_flags_;
    hold.leave = leave_bytes_;
    hold.enter = enter_bytes_;
    hold_terminal(hold);
    restore_status_flags();
    if (in_is_tty_) tcsetattr(in_fd_, TCSANOW, &raw_modes_);
    entered_ = true;
    write_out(enter_bytes_);
    writer_->invalidate();
    ++writer_changes_;
    notice_shown_ = false;
    update_size();
}

void HostTerminal::leave(bool at_exit) {
    if (!entered_) return;
    settle();
    // Without an alternate screen to leave, the screen is cleared instead.
    if (at_exit && caps_.rmcup.empty()) write_out(cap_plain(caps_.sgr0) + cap_plain(caps_.clear));
    if (terminal_held()) {
        restore_terminal();
        bytes_written_ += leave_bytes_.size();
    }
    entered_ = false;
}

void HostTerminal::close() {
    if (!open_) return;
    if (!headless_) leave(false);
    open_ = false;
}

void HostTerminal::close_at_exit() {
    if (!open_) return;
    if (!headless_) leave(true);
    open_ = false;
}

bool HostTerminal::can_draw() const {
    return !headless_ && entered_ && !suspended_ && signal_flags.given_back == 0 && terminal_held();
}

void HostTerminal::write_out(const std::string& bytes) {
    settle();
    const int stops = signal_flags.stops;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(out_fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            bytes_written_ += static_cast<std::uint64_t>(n);
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (errno != EINTR) {
                // A terminal left non-blocking (by a child) that is full:
                // wait until it takes more, or a signal comes.
                pollfd fds[2] = {{out_fd_, POLLOUT, 0}, {signal_wake_fd(), POLLIN, 0}};
                poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
            }
            if (const int sig = pending_exit_signal()) end_for_signal(sig);
        } else {
            return; // the terminal is gone (hung up); nothing more to do
        }
        // Stopped meanwhile: the rest would land on the shell's screen,
        // and the screen is drawn whole once the program is back.
        if (signal_flags.stops != stops) return;
    }
}

void HostTerminal::update_size() {
    winsize ws{};
    int cols = 0, rows = 0;
    if (ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        cols = ws.ws_col;
        rows = ws.ws_row;
    } else {
        cols = std::max(terminfo_number("cols"), 0);
        rows = std::max(terminfo_number("lines"), 0);
    }
    if (cols != columns_ || rows != rows_) {
        notice_shown_ = false;
        size_changed_ = true;
    }
    columns_ = cols;
    rows_ = rows;
    writer_->set_size(cols, rows); // a new size is painted whole
    ++writer_changes_;
    small_ = !screen_fits(cols, rows);
}

void HostTerminal::check_signals() {
    if (signal_flags.exit_signal != 0 && !suspended_) end_for_signal(signal_flags.exit_signal);
    if (headless_ || !entered_ || suspended_) return;
    // First what a paint sent meanwhile showed, then what changed since.
    settle();
    if (signal_flags.given_back) {
        // Continued in the background: the terminal is the shell's until
        // the program is in the foreground again.
        if (!in_foreground()) return;
        take_terminal_again();
        signal_flags.continued = 1;
    }
    if (signal_flags.continued) {
        // Back after a stop: the screen is drawn whole. After a stop that
        // could not be caught (SIGSTOP) the shell may have changed the
        // modes meanwhile.
        signal_flags.continued = 0;
        settle();
        if (in_foreground()) {
            if (in_is_tty_) tcsetattr(in_fd_, TCSANOW, &raw_modes_);
            write_out(enter_bytes_);
        }
        writer_->invalidate();
        ++writer_changes_;
        notice_shown_ = false;
        update_size();
    }
    if (signal_flags.resized) {
        signal_flags.resized = 0;
        update_size();
    }
}

void HostTerminal::show_notice() {
    if (notice_shown_) return;
    std::string out = cap_plain(caps_.sgr0) + cap_plain(caps_.civis) + cap_plain(caps_.clear);
    const std::vector<std::string> lines = notice_lines(columns_, rows_);
    for (std::size_t i = 0; i < lines.size(); ++i) out += cap_param(caps_.cup, static_cast<int>(i), 0) + lines[i];
    write_out(out);
    notice_shown_ = true;
    writer_->invalidate(); // the screen comes back whole when it fits again
    ++writer_changes_;
}

void HostTerminal::flush() {
    if (headless_ || !entered_ || suspended_) return;
    check_signals();
    if (!can_draw()) return;
    if (small_) {
        show_notice();
        return;
    }
    std::string out;
    writer_->frame(cells_, blinking_, cursor_x_, cursor_y_, shape_, out);
    if (out.empty()) return;
    ++writer_changes_;
    write_out(out);
}

void HostTerminal::flush_later() {
    if (headless_ || !entered_ || suspended_) return;
    check_signals();
    if (!can_draw() || small_) return;
    settle();
    // The calls of a file search come by the dozen with the screen as it
    // was: the paint made for the first serves them all.
    const PaintInput input{cells_, cursor_x_, cursor_y_, shape_, blinking_, writer_changes_};
    if (!later_.writer || !(later_.input == input)) {
        later_.writer = std::make_unique<TermWriter>(*writer_);
        later_.bytes.clear();
        later_.writer->frame(cells_, blinking_, cursor_x_, cursor_y_, shape_, later_.bytes);
        later_.input = input;
    }
    if (later_.bytes.empty()) return;
    defer_write(later_.bytes, kPaintAfterMs);
    later_.armed = true;
}

void HostTerminal::settle() {
    if (!later_.armed) return;
    later_.armed = false;
    switch (settle_deferred_write()) {
    case Deferred::written:
        writer_ = std::move(later_.writer);
        bytes_written_ += later_.bytes.size();
        ++writer_changes_;
        break;
    case Deferred::cut:
        writer_->invalidate();
        ++writer_changes_;
        break;
    case Deferred::none:
        break; // kept for the next call that waits on the same screen
    }
}

void HostTerminal::screen_size(int& columns, int& rows) {
    if (signal_flags.resized && !headless_ && entered_ && !suspended_) {
        signal_flags.resized = 0;
        update_size();
    }
    columns = columns_;
    rows = rows_;
}

void HostTerminal::set_side_lines(const std::vector<std::string>& lines, int marked) {
    if (writer_ && writer_->set_side_lines(lines, marked)) ++writer_changes_;
}

void HostTerminal::suspend() {
    if (headless_ || !entered_) return;
    // No last paint: leaving the alternate screen hides it anyway.
    leave(false);
    suspended_ = true;
    signal_flags.suspended = 1;
}

void HostTerminal::resume() {
    if (headless_ || !suspended_) return;
    suspended_ = false;
    signal_flags.suspended = 0;
    // What a companion may have left on: mouse reporting (every kind) and
    // bracketed paste. An alternate screen it left on is ours from here and
    // left as the program ends (leaving it now would also move the cursor
    // back to where the shell's screen had it before the companion).
    write_out("\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l\x1b[?2004l");
    enter();
}

void HostTerminal::set_cursor_position(int x, int y) {
    cursor_x_ = x;
    cursor_y_ = y;
}

void HostTerminal::set_cursor_lines(int start_line, int end_line) { shape_ = shape_of_lines(start_line, end_line); }

void HostTerminal::set_blinking(bool blinking) { blinking_ = blinking; }

std::uint16_t HostTerminal::equipment_word() { return equipment_word_for(depth_); }

bool HostTerminal::ega_answered() { return ega_for(depth_); }

void HostTerminal::bell() {
    if (!can_draw()) return;
    write_out(caps_.bel.empty() ? std::string("\a") : cap_plain(caps_.bel));
}

} // namespace vm::host
