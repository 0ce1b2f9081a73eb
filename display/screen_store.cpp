// The screen store: rows 1-24 appended as plain CP437 text lines to a file
// beside the program (or in the user's state folder when the program's
// folder cannot be written), all 24 lines of a store or none of them.
#include <cerrno>

#include "display/panels.h"
#include "base/places.h"
#include "base/platform.h"
#include "report/sample_log.h"
#include "textwin/screen.h"

namespace vm {

namespace {

constexpr int kStoredRows = 24;
constexpr int kStoredColumns = 79;
constexpr std::size_t kLineBytes = kStoredColumns + 2;

} // namespace

int store_screen(const std::function<std::string()>& journal) {
    std::string data;
    data.reserve(kStoredRows * kLineBytes);
    for (int y = 1; y <= kStoredRows; ++y) {
        for (int x = 1; x <= kStoredColumns; ++x) data += static_cast<char>(read_char(x, y));
        data += "\r\n";
    }

    // The host appends it as one piece under a lock, with the drives'
    // lines in the sample log beside it: all of it or none, also when
    // another store runs at the same time.
    Platform& p = platform();
    const auto append = [&](const std::string& file) {
        set_store_file(file);
        const std::string lines = journal ? journal() : std::string();
        std::vector<FileAppend> pieces = {{file, data}};
        if (!lines.empty()) pieces.push_back({sample_log_name(), lines});
        return p.append_files(pieces);
    };
    std::string file = store_file_beside_program();
    int error = append(file);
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
        error = append(file);
    }
    return error != 0 ? 1 : 0;
}

} // namespace vm
