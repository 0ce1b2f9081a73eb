// The screen store: rows 1-24 appended as plain CP437 text lines to a file
// beside the program (or in the user's state folder when the program's
// folder cannot be written), all 24 lines of a store or none of them.
#include <cerrno>

#include "display/panels.h"
#include "frame/places.h"
#include "frame/main_screen.h"
#include "frame/platform.h"
#include "report/sample_log.h"
#include "textwin/screen.h"

namespace vm {

namespace {

constexpr int kStoredRows = 24;
constexpr int kStoredColumns = 79;
constexpr std::size_t kLineBytes = kStoredColumns + 2;

std::string store_file; // the file the last store went to, or tried last

} // namespace

void reset_store_state() { store_file.clear(); }

std::string store_file_beside_program() {
    std::string name = platform().program_path();
    const std::size_t n = name.size() < 3 ? name.size() : 3;
    name.replace(name.size() - n, n, std::string_view("dat").substr(0, n));
    return name;
}

std::string store_file_name() { return store_file.empty() ? store_file_beside_program() : store_file; }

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
    Platform& p = platform();
    store_file = store_file_beside_program();
    int error = p.append_file(store_file, data);
    // An installed copy cannot write beside itself: the user's state folder
    // takes the store instead. A full disk, or a link or a file of another
    // user in a folder we may write, is a failed store, not a reason to
    // write somewhere else.
    if (error == EACCES || error == EROFS) {
        const std::string dir = user_directory("XDG_STATE_HOME", ".local/state");
        if (dir.empty()) return 1;
        store_file = join_path(dir, "VOLMETER.dat");
        if (p.make_directory(dir) != 0) return 1;
        error = p.append_file(store_file, data);
    }
    if (error != 0) return 1;
    append_sample_log();
    return 0;
}

} // namespace vm
