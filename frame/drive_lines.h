// Which mount each letter is: the selected drive's mount point, type and
// device on the name-and-version line, and beside the 80 columns of a
// wider terminal one line per surveyed drive.
#pragma once

#include <string>
#include <vector>

namespace vm {

// The 77 characters of row 24 from column 2 for a drive: "╡ E: /mnt/usb
// ext4  /dev/sdb1", blanks, "╞". Empty when the drive stands for nothing.
std::string mount_line_text(int drive);
// Row 24 with that line, or with the version line when there is none.
void draw_mount_line(int drive);

// The lines beside the screen for a terminal of that many columns and
// rows, and which of them is the selected drive (-1 for none). Labels are
// asked for once per survey.
struct SideLines {
    std::vector<std::string> lines;
    int marked = -1;
    bool operator==(const SideLines&) const = default;
};
SideLines compose_side_lines(int selected, int columns, int rows);
// Hands the lines to the terminal when they changed (selection, survey,
// the terminal's size).
void update_side_lines(int selected);

} // namespace vm
