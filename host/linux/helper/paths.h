// The parts of a Linux path.
#pragma once

#include <string>

namespace vm::host {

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
