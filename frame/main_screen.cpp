#include "frame/main_screen.h"

#include "textwin/cp437.h"

namespace vm {
// Placeholder until the main screen lands.
MainScreen main_screen;
void reset_main_screen() {
    main_screen = MainScreen{};
    static constexpr auto title = cp437("╡ VOLumes-METERing Disk (x-y) Summary ╞══════════════════╡ mm/dd/yy hh:mm ╞");
    static constexpr auto version = cp437("╡ VOLMETER Version x.yy · space in use and free on every drive at a glance  ╞");
    static_assert(title.size() == 75 && version.size() == 77);
    main_screen.title_text = title.str();
    main_screen.version_text = version.str();
}
void draw_main_screen() {}
void draw_version_line() {}
int overlay_text(std::string& dest, std::string_view src) {
    for (std::size_t i = 0; i < src.size() && i < dest.size(); ++i) dest[i] = src[i];
    return static_cast<int>(src.size());
}
void put_number_field(int, std::string&, int) {}
} // namespace vm
