// The screen store: rows 1-24 appended as plain CP437 text lines to the
// store file of the state folder, all 24 lines of a store or none of them.
#include <cerrno>
#include <cstring>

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

std::string reason(int error) {
    const char* text = error > 0 ? std::strerror(error) : nullptr;
    return text != nullptr ? text : "cannot be written";
}

} // namespace

int store_screen(const std::function<std::string()>& journal, std::string* why) {
    std::string data;
    data.reserve(kStoredRows * kLineBytes);
    for (int y = 1; y <= kStoredRows; ++y) {
        for (int x = 1; x <= kStoredColumns; ++x) data += static_cast<char>(read_char(x, y));
        data += "\r\n";
    }
    std::string ignored;
    std::string& problem = why != nullptr ? *why : ignored;
    problem.clear();

    Platform& p = platform();
    const StateFolder& folder = state_folder();
    if (folder.path.empty() || !folder.problem.empty()) {
        problem = folder.problem.empty() ? "no folder to store in" : folder.path.empty() ? folder.problem : folder.path + " " + folder.problem;
        return EPERM;
    }
    // The host appends it as one piece under a lock, with the drives'
    // lines in the sample log beside it and their rows in the history:
    // all of it or none, also when another store runs at the same time.
    std::vector<FileAppend> pieces = {{store_file_name(), data, false}};
    if (const std::string lines = journal ? journal() : std::string(); !lines.empty()) {
        pieces.push_back({sample_log_name(), lines, true});
    }
    int error = p.append_files(pieces);
    // The user's state folder, or one named, is made at its first store.
    if (error == ENOENT) {
        error = p.make_directory(folder.path);
        if (error != 0) {
            problem = folder.path + ": " + reason(error);
            return error;
        }
        error = p.append_files(pieces);
    }
    if (error != 0) problem = reason(error);
    return error;
}

} // namespace vm
