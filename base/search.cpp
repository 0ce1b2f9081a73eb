#include "base/search.h"

#include "base/program_state.h"

namespace vm {

VM_PROGRAM_WIDE(SearchState, search_state)

std::string full_path(const std::string& path, std::string dir) {
    Platform& p = platform();
    const char sep = p.directory_separator();
    const bool has_drive = path.size() >= 2 && path[1] == ':';
    if (path.empty() || path[0] == sep || has_drive) return path;
    if (dir.empty()) dir = p.current_directory();
    if (!dir.empty() && dir.back() != sep) dir += sep;
    return dir + path;
}

int find_program_file(std::string_view name) {
    Platform& p = platform();
    std::string search_name(name);
    if (search_name.find('.') == std::string::npos) search_name += ".*";

    std::string path;
    if (!p.environment("PATH", path) || path.empty()) return 0;

    const char list_sep = p.path_list_separator();
    const char dir_sep = p.directory_separator();
    const std::string search_list = path + list_sep + p.current_directory() + list_sep;

    int entry = 0;
    std::size_t start = 0;
    while (start < search_list.size()) {
        std::size_t end = search_list.find(list_sep, start);
        if (end == std::string::npos) end = search_list.size();
        ++entry;
        std::string dir = search_list.substr(start, end - start);
        start = end + 1;
        search_state.found_path = dir;
        if (dir.empty()) continue;
        // A root such as C:\ or / already ends in a separator, and C: names
        // the drive's current directory; anything else needs one.
        if (dir.back() != dir_sep && dir.back() != ':') dir += dir_sep;
        search_state.found_path = dir + search_name;
        if (search_state.found_path.size() > p.max_path_length()) continue;
        std::string matched;
        if (p.find_first(search_state.found_path, kSearchMask, matched) == 0) {
            search_state.found_file = full_path(dir + matched);
            return entry;
        }
    }
    return 0;
}

} // namespace vm
