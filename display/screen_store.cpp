// The screen store: rows 1-24 appended as plain CP437 text lines to a file
// beside the program, all 24 lines of a store or none of them.
#include "display/panels.h"
#include "frame/main_screen.h"
#include "frame/platform.h"
#include "report/sample_log.h"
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

    // The host appends it as one piece under a lock: all 24 lines or none,
    // also when another store runs at the same time.
    if (platform().append_file(store_file_name(), data) != 0) return 1;
    append_sample_log();
    return 0;
}

} // namespace vm
