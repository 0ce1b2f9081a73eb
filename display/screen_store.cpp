// The screen store: rows 1-24 appended as plain CP437 text lines to a file
// beside the program, all 24 lines of a store or none of them.
#include "display/panels.h"
#include "frame/main_screen.h"
#include "frame/platform.h"
#include "textwin/screen.h"

namespace vm {

namespace {

constexpr int kStoredRows = 24;
constexpr int kStoredColumns = 79;
constexpr std::size_t kLineBytes = kStoredColumns + 2;

} // namespace

std::string store_file_name() {
    std::string name = platform().program_path();
    const std::size_t n = name.size() < 3 ? name.size() : 3;
    name.replace(name.size() - n, n, std::string_view("dat").substr(0, n));
    return name;
}

int store_screen() {
    draw_version_line();

    std::string data;
    data.reserve(kStoredRows * kLineBytes);
    for (int y = 1; y <= kStoredRows; ++y) {
        for (int x = 1; x <= kStoredColumns; ++x) data += static_cast<char>(read_char(x, y));
        data += "\r\n";
    }

    Platform& p = platform();
    const std::string name = store_file_name();
    const int file = p.open_file(name, FileMode::append);
    if (file < 0) return 1;
    // Without the size before the store a failed write could not be undone.
    const long long before = p.file_size(file);
    if (before < 0) {
        p.close_file(file);
        return 2;
    }
    const long written = p.write_file(file, data.data(), data.size());
    if (written != static_cast<long>(data.size())) {
        // A torn screen would spoil the log for every reader: take it back.
        p.truncate_file(file, before);
        p.close_file(file);
        return 3;
    }
    if (p.close_file(file) != 0) {
        // Part of it may have reached the disk after all.
        const int again = p.open_file(name, FileMode::append);
        if (again >= 0) {
            p.truncate_file(again, before);
            p.close_file(again);
        }
        return 4;
    }
    return 0;
}

} // namespace vm
