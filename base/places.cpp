#include "base/places.h"

#include "base/platform.h"
#include "base/program_state.h"

namespace vm {

namespace {
VM_PROGRAM_WIDE(std::string, store_file) // the file the last store went to, or tried last
} // namespace

std::string store_file_beside_program() {
    std::string name = platform().program_path();
    const std::size_t n = name.size() < 3 ? name.size() : 3;
    name.replace(name.size() - n, n, std::string_view("dat").substr(0, n));
    return name;
}

std::string store_file_name() { return store_file.empty() ? store_file_beside_program() : store_file; }

void set_store_file(const std::string& path) { store_file = path; }

std::string join_path(std::string_view dir, std::string_view name, char sep) {
    std::string out(dir);
    if (!out.empty() && out.back() != sep) out += sep;
    if (!out.empty() && !name.empty() && name.front() == sep) name.remove_prefix(1);
    out += name;
    return out;
}

std::string join_path(std::string_view dir, std::string_view name) {
    return join_path(dir, name, platform().directory_separator());
}

std::string program_directory() {
    const std::string own = platform().program_path();
    const std::size_t cut = own.rfind(platform().directory_separator());
    if (cut == std::string::npos) return {};
    return own.substr(0, cut == 0 ? 1 : cut);
}

std::string user_directory_in(std::string_view base, std::string_view home, std::string_view home_default, char sep) {
    const auto absolute = [sep](std::string_view d) {
        return (!d.empty() && d[0] == sep) || (d.size() >= 3 && d[1] == ':' && d[2] == sep);
    };
    const auto joined = [sep](std::string_view dir, std::string_view name) { return join_path(dir, name, sep); };
    // XDG base directories must be absolute: a relative value is ignored.
    if (absolute(base)) return joined(base, "volmeter");
    if (!absolute(home)) return {};
    std::string under(home_default);
    for (char& c : under) {
        if (c == '/') c = sep;
    }
    return joined(joined(home, under), "volmeter");
}

std::string user_directory(const char* variable, std::string_view home_default) {
    Platform& p = platform();
    std::string base, home;
    if (!p.environment(variable, base)) base.clear();
    if (!p.environment("HOME", home)) home.clear();
    return user_directory_in(base, home, home_default, p.directory_separator());
}

} // namespace vm
