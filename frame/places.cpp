/*
 * Builds paths with the host's own separator: the program's folder, and the user's folder for a
 * kind of file, which comes from an environment variable or else from HOME. An empty folder name
 * means that none could be found.
 */
#include "frame/places.h"

#include "frame/platform.h"

namespace vm {

std::string join_path(std::string_view dir, std::string_view name) {
    const char sep = platform().directory_separator();
    std::string out(dir);
    // An empty dir adds no separator, so the name stays relative.
    if (!out.empty() && out.back() != sep) out += sep;
    out += name;
    return out;
}

std::string program_directory() {
    const std::string own = platform().program_path();
    const std::size_t cut = own.rfind(platform().directory_separator());
    if (cut == std::string::npos) return {};
    // For "/volmeter" cut is 0, and the root slash itself is kept.
    return own.substr(0, cut == 0 ? 1 : cut);
}

std::string user_directory(const char* variable, std::string_view home_default) {
    Platform& p = platform();
    const char sep = p.directory_separator();
    const auto absolute = [sep](const std::string& d) {
        return (!d.empty() && d[0] == sep) || (d.size() >= 3 && d[1] == ':' && d[2] == sep);
    };
    std::string base;
    // XDG base directories must be absolute: a relative value is ignored.
    if (p.environment(variable, base) && absolute(base)) return join_path(base, "volmeter");
    std::string home;
    if (!p.environment("HOME", home) || !absolute(home)) return {};
    std::string under(home_default);
    for (char& c : under) {
        if (c == '/') c = sep;
    }
    return join_path(join_path(home, under), "volmeter");
}

} // namespace vm
