#include "display/panels.h"

namespace vm {
// Placeholder until the drive displays land.
void draw_drive_list() {}
void draw_bar_rows() {}
void draw_scale() {}
void draw_totals_box() {}
void draw_detail_panel(int) {}
std::string format_bytes(double) { return "0"; }
int store_screen() { return 1; }
std::string store_file_name() { return {}; }
} // namespace vm
