// The panels drawn from the survey: drive list, bar chart and scale,
// totals box, detail panel; and the plain-text store of the screen.
#pragma once

#include <string>

namespace vm {

void draw_drive_list();
void draw_bar_rows();
void draw_scale();
void draw_totals_box();
void draw_detail_panel(int drive);

// A whole number of bytes as decimal text with "," between groups of three.
std::string format_bytes(double value);

// Append rows 1-24 of the screen to the store file; 0 when all 24 lines
// reached it, non-zero when nothing was stored.
int store_screen();
// The store file's name: the program's path ending in "dat".
std::string store_file_name();

} // namespace vm
