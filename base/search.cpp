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

std::string folder_prefix(std::string dir) {
    const char sep = platform().directory_separator();
    if (!dir.empty() && dir.back() != sep && dir.back() != ':') dir += sep;
    return dir;
}

int find_program_file(std::string_view name, Want want, const std::vector<std::string>& after, Located* found) {
    Platform& p = platform();
    std::string search_name(name);
    if (search_name.find('.') == std::string::npos) search_name += ".*";

    // The folders in the order they are tried, each with its number.
    std::vector<std::string> folders;
    std::vector<int> numbers;
    int number = 0;
    const auto add = [&](std::string dir) {
        ++number;
        search_state.found_path = dir;
        if (dir.empty()) return;
        dir = folder_prefix(std::move(dir));
        const std::string candidate = dir + search_name;
        search_state.found_path = candidate;
        if (candidate.size() > p.max_path_length()) return;
        folders.push_back(std::move(dir));
        numbers.push_back(number);
    };
    std::string path;
    if (p.environment("PATH", path) && !path.empty()) {
        const char list_sep = p.path_list_separator();
        const std::string search_list = path + list_sep + p.current_directory() + list_sep;
        std::size_t start = 0;
        while (start < search_list.size()) {
            std::size_t end = search_list.find(list_sep, start);
            if (end == std::string::npos) end = search_list.size();
            add(search_list.substr(start, end - start));
            start = end + 1;
        }
    }
    for (const std::string& dir : after) add(dir);
    if (folders.empty()) return 0;

    Located located = p.locate_file(folders, search_name, want);
    if (located.folder < 0 || static_cast<std::size_t>(located.folder) >= folders.size()) return 0;
    const auto i = static_cast<std::size_t>(located.folder);
    search_state.found_path = folders[i] + search_name;
    search_state.found_file = full_path(folders[i] + located.name);
    const int result = numbers[i];
    if (found != nullptr) *found = std::move(located);
    return result;
}

} // namespace vm
