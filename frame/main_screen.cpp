// The main window: frame with the title, range, date and time on row 1,
// the name-and-version line on row 24, and the shaded background.
#include "frame/main_screen.h"
#include "base/program_state.h"

#include "base/platform.h"
#include "survey/drives.h"
#include "textwin/console.h"
#include "base/cp437.h"
#include "textwin/screen.h"

namespace vm {

namespace {

// draw_main_screen counts on these positions: the month stands at index 59, and the x at index 25
// appears in column 28, as the title starts in column 3. Text added before them shifts those
// numbers.
constexpr auto kTitle = cp437("╡ VOLumes-METERing Disk (x-y) Summary ╞══════════════════╡ mm/dd/yy hh:mm ╞");
constexpr auto kVersion = cp437("╡ VOLMETER Version x.yy · space in use and free on every drive at a glance  ╞");
// The 77 characters fill columns 2 to 78, where draw_version_line recolours both ends.
static_assert(kTitle.size() == 75 && kVersion.size() == 77);

constexpr std::string_view kBody = "~";

// put_number_field at an index of a longer text.
void put_number_at(std::string& text, std::size_t index, int width, int value) {
    if (index >= text.size()) return;
    // The digits go over a copy of the tail, whose length stays the same, so the text neither
    // grows nor shifts; digits past its end are dropped.
    std::string tail = text.substr(index);
    put_number_field(width, tail, value);
    text.replace(index, tail.size(), tail);
}

MainScreen initial_main_screen() {
    MainScreen m;
    m.title_text = kTitle.str();
    m.version_text = kVersion.str();
    PopupWindow& w = m.main_window;
    w.style = 2;
    w.column = 1;
    w.row = 1;
    w.rows = 22;
    w.body_attr = 256 + 2;
    return m;
}

} // namespace

VM_PROGRAM_WIDE(MainScreen, main_screen, initial_main_screen())


int overlay_text(std::string& dest, std::string_view src) {
    for (std::size_t i = 0; i < src.size() && i < dest.size(); ++i) {
        if (src[i] == '\0' || dest[i] == '\0') break;
        dest[i] = src[i];
    }
    // The full length of src, even when less was copied.
    return static_cast<int>(src.size());
}

void put_number_field(int width, std::string& dest, int value) {
    if (width < 1 || width > 4) return;
    int modulus = 1;
    for (int i = 0; i < width; ++i) modulus *= 10;
    // Keeps the last digits only: with width 2, 125 gives 25, and -3 gives 97 after the correction
    // below.
    int v = value % modulus;
    if (v < 0) v += modulus;
    std::string digits(static_cast<std::size_t>(width), '0');
    for (int i = width - 1; i >= 0; --i, v /= 10) digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
    overlay_text(dest, digits);
}

// Also called before a store, because the main loop draws the mount line over the same row.
void draw_version_line() {
    const PopupWindow& w = main_screen.main_window;
    console_set_attr(w.item_attr);
    console_goto(2, 24);
    console_write(main_screen.version_text);
    // The two end pieces belong to the frame.
    write_attr(2, 24, w.frame_attr);
    write_attr(78, 24, w.frame_attr);
}

void draw_main_screen() {
    const DateTime now = platform().date_time();
    // A reference: the digits replace the previous ones in the shared title, always at the same
    // width.
    std::string& title = main_screen.title_text;
    put_number_at(title, 59, 2, now.month);
    put_number_at(title, 62, 2, now.day);
    // From 2000 on this has three digits, of which the field keeps two: 2025 gives 125 and shows
    // 25.
    put_number_at(title, 65, 2, now.year - 1900);
    put_number_at(title, 68, 2, now.hour);
    put_number_at(title, 71, 2, now.minute);

    PopupWindow& w = main_screen.main_window;
    popup(3, w, title, kBody);
    console_set_attr(w.frame_attr);
    console_clear();
    if (popup(1, w, title, kBody) == 0) popup(31, w, title, kBody);

    console_set_attr(w.item_attr);
    // The range letters go to the screen alone, after the popup has drawn the title; title_text
    // keeps its x-y. Drive 3 becomes C.
    write_char(28, 1, static_cast<std::uint8_t>(0x40 + drive_range.first));
    write_char(30, 1, static_cast<std::uint8_t>(0x40 + drive_range.last));

    draw_version_line();

    // The light shade of CP437, laid between the title on row 1 and the version line on row 24.
    screen_state.fill_char = 0xB0;
    screen_state.fill_attr = static_cast<std::uint8_t>(w.item_attr);
    fill_rows(2, 23);
}

} // namespace vm
