/*
 * Shows the 80 x 25 cell memory in a screen buffer of the program's own and turns console key
 * events into a queue of DOS bytes. Drawing goes through flush(): it measures the window, then
 * either shows a notice that the window is too small or composes the whole picture and writes the
 * cells that differ from shown_. Keys go through pump() into queue_, from which read_key() takes
 * them. open() comes first; close() and suspend() hand the console back. lock_ guards the drawing
 * and is not recursive, so the private helpers called under it must not take it.
 */
#include "host/windows/win_console.h"

#include <algorithm>
#include <cstdlib>

#include "base/cp437.h"
#include "base/host_rules.h"
#include "frame/exit.h"
#include "host/windows/win_guard.h"
#include "host/windows/win_keys.h"
#include "host/windows/win_layout.h"
#include "host/windows/win_text.h"

namespace vm::win {

namespace {

// Any value that is not empty counts. The call gives 0 for a variable that is absent or empty, and
// the size it needs for a value too long for the 8 characters, so the result is above 0 there too.
bool no_color_asked() {
    wchar_t v[8];
    const DWORD n = GetEnvironmentVariableW(L"NO_COLOR", v, 8);
    return n > 0;
}

// GetConsoleMode succeeds on console handles alone, so it tells a console from a file or a pipe.
// GetStdHandle may also give null, for a process without standard handles.
bool is_console(HANDLE h) {
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

CHAR_INFO blank() {
    CHAR_INFO c{};
    c.Char.UnicodeChar = L' ';
    c.Attributes = 0x07;
    return c;
}

bool same(const CHAR_INFO& a, const CHAR_INFO& b) {
    return a.Char.UnicodeChar == b.Char.UnicodeChar && a.Attributes == b.Attributes;
}

} // namespace

// Saves the console's modes and cursor before changing anything, since give_back() restores from
// these copies. A second call while open changes nothing.
bool Console::open(std::string& error) {
    if (open_) return true;
    mono_ = no_color_asked();
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    headless_ = !is_console(out);
    if (headless_) {
        // Nothing to show and nobody to answer: the keyboard is at its end.
        input_ended_ = true;
        // Open even so: a later open() returns at once, flush() and bell() stop at headless_, and
        // read_key() gives -1 because the input has ended.
        open_ = true;
        return true;
    }
    original_ = out;
    in_ = GetStdHandle(STD_INPUT_HANDLE);
    if (!is_console(in_)) {
        // Input redirected: the keys still come from the console.
        in_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
        // Remembers who owns the handle: the one opened here is closed in close(), the process's
        // standard handle is left alone.
        close_in_ = in_ != INVALID_HANDLE_VALUE;
    }
    if (!is_console(in_)) {
        error = "the console's input cannot be read";
        return false;
    }
    GetConsoleMode(in_, &in_mode_);
    GetConsoleMode(original_, &out_mode_);
    GetConsoleCursorInfo(original_, &cursor_saved_);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(original_, &info);
    // Kept relative to the window, because the program's buffer has another origin. With the
    // cursor at row 320 and the window's top at 300 this is 20, to which blank_out() adds top_.
    cursor_at_ = {static_cast<SHORT>(info.dwCursorPosition.X - info.srWindow.Left),
                  static_cast<SHORT>(info.dwCursorPosition.Y - info.srWindow.Top)};

    buffer_ = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (buffer_ == INVALID_HANDLE_VALUE) {
        error = "the console cannot make a screen buffer: " + error_text(GetLastError());
        return false;
    }
    // No scrolling text, no wrapping, no escape sequences: cells only.
    SetConsoleMode(buffer_, ENABLE_PROCESSED_OUTPUT);
    // The window's edges are inclusive: Left 0 and Right 79 make 80 columns.
    const COORD window = {static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1),
                          static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1)};
    if (window.X > 0 && window.Y > 0) SetConsoleScreenBufferSize(buffer_, window);
    // Keys one by one without echo; Ctrl+C stays the console's interrupt,
    // and a resize is an event; no selection with the mouse meanwhile.
    SetConsoleMode(in_, ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
    // Made visible after its mode and size are set.
    SetConsoleActiveScreenBuffer(buffer_);
    open_ = true;
    invalidate();
    update_size();
    return true;
}

// open_ falls under the lock before the handles are closed, so a flush() from another thread
// either finishes first or finds the console closed and touches nothing. When suspended, the
// console has been given back already and only the handles remain to close.
void Console::close() {
    std::lock_guard guard(lock_);
    if (!open_) return;
    open_ = false;
    if (headless_) return;
    if (!suspended_) give_back();
    CloseHandle(buffer_);
    buffer_ = INVALID_HANDLE_VALUE;
    if (close_in_) CloseHandle(in_);
}

// Uses the size and origin of the last update_size(), taking at least one cell. What it writes
// does not go into shown_, hence valid_ is cleared at the end.
void Console::blank_out() {
    DWORD n = 0;
    const DWORD cells = static_cast<DWORD>(std::max(columns_, 1)) * static_cast<DWORD>(std::max(rows_, 1));
    FillConsoleOutputCharacterW(buffer_, L' ', cells, {left_, top_}, &n);
    FillConsoleOutputAttribute(buffer_, 0x07, cells, {left_, top_}, &n);
    SetConsoleCursorPosition(buffer_, {static_cast<SHORT>(left_ + cursor_at_.X), static_cast<SHORT>(top_ + cursor_at_.Y)});
    SetConsoleCursorInfo(buffer_, &cursor_saved_);
    valid_ = false;
}

// Blanks while the program's buffer is still the active one, then switches to the original buffer
// and restores the modes. The caller holds lock_.
void Console::give_back() {
    blank_out();
    SetConsoleActiveScreenBuffer(original_);
    SetConsoleMode(in_, in_mode_);
    SetConsoleMode(original_, out_mode_);
    SetConsoleCursorInfo(original_, &cursor_saved_);
}

// While suspended_ is set, flush() and bell() do nothing. The cell memory can still change;
// resume() brings those changes to the screen.
void Console::suspend() {
    std::lock_guard guard(lock_);
    if (!open_ || headless_ || suspended_) return;
    give_back();
    suspended_ = true;
}

// Reads the input mode again before setting its own, so that what the child left is what
// give_back() restores later. The inner block lets go of lock_ before flush(), which takes it
// itself and would otherwise deadlock.
void Console::resume() {
    {
        std::lock_guard guard(lock_);
        if (!open_ || headless_ || !suspended_) return;
        suspended_ = false;
        // The child may have changed the modes, the window or the buffer.
        GetConsoleMode(in_, &in_mode_);
        SetConsoleMode(buffer_, ENABLE_PROCESSED_OUTPUT);
        // ENABLE_EXTENDED_FLAGS without the quick-edit flag is what turns mouse selection off;
        // without it the console would ignore that the flag is missing.
        SetConsoleMode(in_, ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
        SetConsoleActiveScreenBuffer(buffer_);
        invalidate();
    }
    flush();
}

// Forgets all that is known of the console's state. The -1 values equal no real position or size,
// so the next paint() writes every cell and sets the cursor anew.
void Console::invalidate() {
    valid_ = false;
    notice_shown_ = false;
    cursor_shown_ = {-1, -1};
    cursor_size_shown_ = -1;
}

// Measures the window and decides between picture and notice. If the console does not answer, the
// last known size stays in force.
void Console::update_size() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(buffer_, &info)) return;
    const int cols = info.srWindow.Right - info.srWindow.Left + 1;
    const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    // A buffer larger than its window would scroll under the program:
    // made the window's size, where the console lets it.
    if (info.dwSize.X != cols || info.dwSize.Y != rows) {
        if (SetConsoleScreenBufferSize(buffer_, {static_cast<SHORT>(cols), static_cast<SHORT>(rows)}) &&
            GetConsoleScreenBufferInfo(buffer_, &info)) {
            // The resize may have moved or cut what was shown, so shown_ no longer describes it.
            invalidate();
        }
    }
    const int c = info.srWindow.Right - info.srWindow.Left + 1;
    const int r = info.srWindow.Bottom - info.srWindow.Top + 1;
    // shown_ is laid out by columns_ and drawn from the window's origin; a change in either makes
    // it useless, even when the size is the same.
    if (c != columns_ || r != rows_ || info.srWindow.Left != left_ || info.srWindow.Top != top_) invalidate();
    columns_ = c;
    rows_ = r;
    left_ = info.srWindow.Left;
    top_ = info.srWindow.Top;
    small_ = !screen_fits(columns_, rows_);
}

// Headless this gives the starting 80 x 25, and while suspended the last size measured.
void Console::screen_size(int& columns, int& rows) {
    if (open_ && !headless_ && !suspended_) {
        std::lock_guard guard(lock_);
        update_size();
    }
    columns = columns_;
    rows = rows_;
}

// Drawn once until invalidate() clears notice_shown_. wait_for_key() calls flush() about four
// times a second while the window is small, and the notice would flicker if redrawn each time.
void Console::show_notice() {
    if (notice_shown_) return;
    DWORD n = 0;
    const DWORD cells = static_cast<DWORD>(std::max(columns_, 1)) * static_cast<DWORD>(std::max(rows_, 1));
    FillConsoleOutputCharacterW(buffer_, L' ', cells, {left_, top_}, &n);
    FillConsoleOutputAttribute(buffer_, 0x07, cells, {left_, top_}, &n);
    const std::vector<std::string> lines = notice_lines(columns_, rows_);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::wstring w = wide(lines[i]);
        WriteConsoleOutputCharacterW(buffer_, w.c_str(), static_cast<DWORD>(w.size()),
                                     {left_, static_cast<SHORT>(top_ + static_cast<SHORT>(i))}, &n);
    }
    // The size must be 1 to 100 even for a hidden cursor.
    CONSOLE_CURSOR_INFO hidden{1, FALSE};
    SetConsoleCursorInfo(buffer_, &hidden);
    notice_shown_ = true;
    valid_ = false; // the screen comes back whole when it fits again
    // Makes the next paint() set the cursor again, since it was hidden here behind its back.
    cursor_size_shown_ = -1;
}

// Builds the wanted picture for the whole window in memory, then writes one run per changed row,
// then places the cursor. Cells beyond the 80 x 25 screen and the side lines stay blank.
void Console::paint() {
    const std::size_t width = static_cast<std::size_t>(columns_);
    std::vector<CHAR_INFO> want(width * static_cast<std::size_t>(rows_), blank());
    for (int y = 0; y < kScreenRows; ++y) {
        const int row = console_row(y, rows_);
        if (row < 0 || row >= rows_) continue;
        for (int x = 0; x < kScreenColumns && x < columns_; ++x) {
            // Two bytes a cell, character then attribute: x 1, y 2 gives (2 * 80 + 1) * 2 = 322
            // for the character and 323 for the attribute.
            const std::size_t i = static_cast<std::size_t>(y * kScreenColumns + x) * 2;
            CHAR_INFO& c = want[static_cast<std::size_t>(row) * width + static_cast<std::size_t>(x)];
            c.Char.UnicodeChar = static_cast<wchar_t>(kCp437Glyphs[cells_[i]]);
            // Attributes one to one; a console has no blinking, so where bit
            // 7 means blink it shows the plain background.
            const std::uint8_t a = cells_[i + 1];
            // With blinking on, 0x9F becomes 0x1F; with it off, 0x9F stays and bit 7 gives a
            // bright background.
            c.Attributes = static_cast<WORD>(blinking_ ? (a & 0x7F) : a);
        }
    }
    // The lines beside the screen, the selected one across the whole width.
    if (columns_ > kSideColumn) {
        for (int r = 0; r < rows_; ++r) {
            const bool marked = r == side_marked_;
            std::wstring text;
            if (static_cast<std::size_t>(r) < side_lines_.size()) text = wide(side_lines_[static_cast<std::size_t>(r)]);
            for (int x = kSideColumn; x < columns_; ++x) {
                CHAR_INFO& c = want[static_cast<std::size_t>(r) * width + static_cast<std::size_t>(x)];
                const std::size_t k = static_cast<std::size_t>(x - kSideColumn);
                wchar_t ch = k < text.size() ? text[k] : L' ';
                // One UTF-16 unit fills one cell. Control characters and surrogate halves cannot
                // stand alone in a cell, so a character outside the basic plane shows as two
                // question marks.
                if (ch < 0x20 || (ch >= 0xD800 && ch <= 0xDFFF)) ch = L'?';
                c.Char.UnicodeChar = ch;
                c.Attributes = marked ? 0x70 : 0x07;
            }
        }
    }
    if (!valid_ || shown_.size() != want.size()) {
        shown_.assign(want.size(), CHAR_INFO{});
        // Wanted attributes come from one byte, or are 0x07 or 0x70, so none reaches 0xFFFF.
        for (auto& c : shown_) c.Attributes = 0xFFFF; // differs from every cell
    }
    for (int r = 0; r < rows_; ++r) {
        const std::size_t base = static_cast<std::size_t>(r) * width;
        // The run goes from the first changed column to the last, unchanged cells between
        // included: changes at 10 and 40 make one write of 31 cells. first left at width means the
        // row is unchanged.
        std::size_t first = width, last = 0;
        for (std::size_t x = 0; x < width; ++x) {
            if (same(want[base + x], shown_[base + x])) continue;
            first = std::min(first, x);
            last = x;
        }
        if (first == width) continue;
        const SHORT w = static_cast<SHORT>(last - first + 1);
        SMALL_RECT at = {static_cast<SHORT>(left_ + static_cast<SHORT>(first)), static_cast<SHORT>(top_ + r),
                         static_cast<SHORT>(left_ + static_cast<SHORT>(last)), static_cast<SHORT>(top_ + r)};
        WriteConsoleOutputW(buffer_, &want[base + first], {w, 1}, {0, 0}, &at);
        std::copy(want.begin() + static_cast<std::ptrdiff_t>(base + first),
                  want.begin() + static_cast<std::ptrdiff_t>(base + last + 1),
                  shown_.begin() + static_cast<std::ptrdiff_t>(base + first));
    }
    valid_ = true;

    // The cursor: hidden where its row is not shown.
    const int row = cursor_y_ >= 1 && cursor_y_ <= kScreenRows ? console_row(cursor_y_ - 1, rows_) : -1;
    int size = (cursor_start_ & 0x20) != 0 ? 0 : (cursor_end_ - cursor_start_ >= 3 ? 100 : 25);
    if (row < 0 || cursor_x_ < 1 || cursor_x_ > kScreenColumns) size = 0;
    if (size != 0) {
        const COORD at = {static_cast<SHORT>(left_ + cursor_x_ - 1), static_cast<SHORT>(top_ + row)};
        if (at.X != cursor_shown_.X || at.Y != cursor_shown_.Y) {
            SetConsoleCursorPosition(buffer_, at);
            cursor_shown_ = at;
        }
    }
    if (size != cursor_size_shown_) {
        CONSOLE_CURSOR_INFO ci{static_cast<DWORD>(size == 0 ? 1 : size), size != 0};
        SetConsoleCursorInfo(buffer_, &ci);
        cursor_size_shown_ = size;
    }
}

// Measures the window on each call, so a resize is noticed even when no event told of it.
void Console::flush() {
    std::lock_guard guard(lock_);
    if (!open_ || headless_ || suspended_) return;
    update_size();
    if (small_) {
        show_notice();
        return;
    }
    paint();
}

// Only stored; the console's cursor moves at the next flush(). Counted from 1, so 1, 1 is the top
// left cell.
void Console::set_cursor_position(int x, int y) {
    cursor_x_ = x;
    cursor_y_ = y;
}

void Console::set_cursor_lines(int start_line, int end_line) {
    cursor_start_ = start_line;
    cursor_end_ = end_line;
}

// marked is a console row counted from 0, and -1 marks none. A marked row is highlighted even
// where it has no text.
void Console::set_side_lines(const std::vector<std::string>& lines, int marked) {
    side_lines_ = lines;
    side_marked_ = marked;
}

void Console::bell() {
    std::lock_guard guard(lock_);
    if (!open_ || headless_ || suspended_) return;
    // A processed BEL sounds and moves nothing.
    DWORD n = 0;
    WriteConsoleW(buffer_, L"\a", 1, &n, nullptr);
}

// --- keys --------------------------------------------------------------------

void Console::pump(DWORD timeout_ms) {
    // Waits up to timeout_ms for input, then takes at most 64 records; more stay for the next
    // call. A failed wait or read ends the input for good.
    if (input_ended_) return;
    const DWORD w = WaitForSingleObject(in_, timeout_ms);
    if (w == WAIT_FAILED) {
        input_ended_ = true;
        return;
    }
    if (w != WAIT_OBJECT_0) return;
    INPUT_RECORD records[64];
    DWORD n = 0;
    if (!ReadConsoleInputW(in_, records, 64, &n)) {
        input_ended_ = true;
        return;
    }
    bool resized = false;
    std::vector<std::uint8_t> bytes;
    for (DWORD i = 0; i < n; ++i) {
        const INPUT_RECORD& r = records[i];
        if (r.EventType == WINDOW_BUFFER_SIZE_EVENT) resized = true;
        if (r.EventType != KEY_EVENT) continue;
        const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
        append_dos_key({k.bKeyDown != 0, k.wRepeatCount, k.wVirtualKeyCode, k.wVirtualScanCode,
                        static_cast<char16_t>(k.uChar.UnicodeChar), k.dwControlKeyState},
                       bytes);
    }
    // Queued before the redraw, which happens once however many resize events came together.
    queue_.insert(queue_.end(), bytes.begin(), bytes.end());
    if (resized) flush(); // drawn at the new size at once
}

void Console::small_screen_keys() {
    if (esc_among_keys(queue_)) program_exit();
}

// A negative ms waits without limit. While the notice shows, neither a key nor the deadline ends
// the wait: the loop goes on until the window fits again, the input ends or Esc leaves the
// program.
KeyWait Console::wait_for_key(int ms) {
    flush();
    const bool forever = ms < 0;
    const long long deadline = monotonic_ms() + (forever ? 0 : ms);
    for (;;) {
        if (small_) small_screen_keys();
        if (!small_ && !queue_.empty()) return KeyWait::key;
        // Tested after the queue, so keys that arrived before the input ended are still delivered.
        if (input_ended_) return KeyWait::ended;
        const long long now = monotonic_ms();
        if (!small_ && !forever && now >= deadline) return KeyWait::timeout;
        // While the notice shows, the size is looked at now and then too:
        // not every console reports a resize as an event.
        DWORD wait = INFINITE;
        // The rest of the time, as mouse or key-up events may wake the wait early: a deadline of
        // 1500 and a wake at 1200 leave 300. The test above makes sure the difference is positive.
        if (!forever && !small_) wait = static_cast<DWORD>(deadline - now);
        if (small_) wait = 250;
        pump(wait);
        if (small_) flush();
    }
}

// Takes in what has arrived without waiting. Keys do not count while the notice shows.
bool Console::key_waiting() {
    if (!open_ || headless_) return false;
    pump(0);
    if (small_) {
        small_screen_keys();
        return false;
    }
    return !queue_.empty();
}

int Console::read_key() {
    // The code of an extended key whose 0 has been read comes at once.
    if (!(mid_extended_ && !queue_.empty()) && wait_for_key(-1) != KeyWait::key) {
        mid_extended_ = false;
        return -1;
    }
    const int k = queue_.front();
    queue_.pop_front();
    // An extended key is two bytes, 0 and a code: F1 is read as 0, then 59. The 0 sets the flag,
    // and the next byte clears it whatever its value, so a code is not taken for a new lead byte.
    // At the end of input the result is -1.
    mid_extended_ = !mid_extended_ && k == 0;
    return k;
}

} // namespace vm::win
