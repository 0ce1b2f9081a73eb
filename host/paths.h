// Paths of the host: drive-letter prefixes and the parts of a path.
#pragma once

#include <string>

namespace vm::host {

inline bool is_dos_letter_prefix(const std::string& p) {
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// 1 for A:, 26 for Z:.
inline int drive_of_letter(char c) { return (c >= 'a' ? c - 'a' : c - 'A') + 1; }

// dir and rest as one path; rest may start with a separator or not.
inline std::string join_path(const std::string& dir, const std::string& rest) {
    if (rest.empty()) return dir;
    if (rest[0] == '/') return dir == "/" ? rest : dir + rest;
    return dir == "/" ? "/" + rest : dir + "/" + rest;
}

// A path's directory ("." when it has none) and its last part.
inline void split_path(const std::string& p, std::string& dir, std::string& name) {
    const auto cut = p.rfind('/');
    dir = cut == std::string::npos ? "." : (cut == 0 ? "/" : p.substr(0, cut));
    name = cut == std::string::npos ? p : p.substr(cut + 1);
}

inline std::string folder_of(const std::string& path) {
    std::string dir, name;
    split_path(path, dir, name);
    return dir;
}

} // namespace vm::host
