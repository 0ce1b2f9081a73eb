// The screen store: rows 1-24 appended as plain CP437 text lines to a file
// beside the program (or in the user's state folder when the program's
// folder cannot be written), all 24 lines of a store or none of them.
#include <cerrno>

#include "display/panels.h"
#include "base/places.h"
#include "base/platform.h"
#include "textwin/screen.h"

namespace vm {

namespace {

constexpr int kStoredRows = 24;
constexpr int kStoredColumns = 79;
constexpr std::size_t kLineBytes = kStoredColumns + 2;

} // namespace

int store_screen() {
    std::string data;
    data.reserve(kStoredRows * kLineBytes);
    for (int y = 1; y <= kStoredRows; ++y) {
        for (int x = 1; x <= kStoredColumns; ++x) data += static_cast<char>(read_char(x, y));
        data += "\r\n";
    }

    // The host appends it as one piece under a lock: all 24 lines or none,
    // also when another store runs at the same time.
    Platform& p = platform();
    std::string file = store_file_beside_program();
    set_store_file(file);
    int error = p.append_file(file, data);
    // An installed copy cannot write beside itself: the user's state folder
    // takes the store instead. A full disk, or a link or a file of another
    // user in a folder we may write, is a failed store, not a reason to
    // write somewhere else.
    if (error == EACCES || error == EROFS) {
        const std::string dir = user_directory("XDG_STATE_HOME", ".local/state");
        if (dir.empty()) return 1;
        file = join_path(dir, "VOLMETER.dat");
        set_store_file(file);
        if (p.make_directory(dir) != 0) return 1;
        error = p.append_file(file, data);
    }
    return error != 0 ? 1 : 0;
}

} // namespace vm
