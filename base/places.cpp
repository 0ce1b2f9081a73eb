/*
 * Works out where files live and builds their paths. The state folder is resolved on first use and
 * kept in state_place, so its name has to be given before then; state_file and store_file_name
 * both build on it. The XDG helpers stand apart: user_directory reads the variables and
 * user_directory_in decides from their values.
 */
#include "base/places.h"

#include "base/platform.h"
#include "base/program_state.h"

namespace vm {

namespace {

struct StatePlace {
    std::string named; // from the command line
    bool asked = false;
    StateFolder folder;
};
VM_PROGRAM_WIDE(StatePlace, state_place)

bool is_absolute(std::string_view d, char sep) {
    // Either a leading separator or a drive with one: "C:\X" is absolute, "C:X" is not.
    return (!d.empty() && d[0] == sep) || (d.size() >= 3 && d[1] == ':' && d[2] == sep);
}

} // namespace

void name_state_folder(const std::string& from_command_line) {
    state_place.named = from_command_line;
    // Makes the next state_folder call resolve again, which overwrites the object that earlier
    // references point to.
    state_place.asked = false;
}

const StateFolder& state_folder() {
    StatePlace& s = state_place;
    if (s.asked) return s.folder;
    Platform& p = platform();
    std::string named = s.named;
    // The variable is read only when the command line named nothing; an empty value counts as
    // unset.
    if (named.empty() && !p.environment("VOLMETER_STATE", named)) named.clear();
    if (!named.empty() && !is_absolute(named, p.directory_separator())) named = join_path(p.current_directory(), named);
    s.folder = p.state_folder(named);
    s.asked = true;
    return s.folder;
}

std::string state_file(std::string_view name) {
    const StateFolder& f = state_folder();
    // Without a folder the bare name is left, which the system takes from the current directory.
    return f.path.empty() ? std::string(name) : join_path(f.path, name);
}

std::string store_file_name() {
    // Beside the program it is named after the program, as designed.
    if (state_folder().path == program_directory()) {
        std::string name = platform().program_path();
        const std::size_t n = name.size() < 3 ? name.size() : 3;
        // Replaces the last three characters whatever they are: "/opt/vm.exe" gives "/opt/vm.dat".
        // A shorter path is replaced whole by as many letters of "dat".
        name.replace(name.size() - n, n, std::string_view("dat").substr(0, n));
        return name;
    }
    return state_file("VOLMETER.dat");
}

std::string join_path(std::string_view dir, std::string_view name, char sep) {
    std::string out(dir);
    if (!out.empty() && out.back() != sep) out += sep;
    // Drops one leading separator, so "/a/" and "/b" give "/a/b"; with an empty dir the name stays
    // as it is.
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
    // For a program in the root, "/prog", the separator is the directory and is kept.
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
        // home_default is written with '/' whatever the platform uses.
        if (c == '/') c = sep;
    }
    // "/home/u" and ".local/state" give "/home/u/.local/state/volmeter".
    return joined(joined(home, under), "volmeter");
}

std::string user_directory(const char* variable, std::string_view home_default) {
    Platform& p = platform();
    std::string base, home;
    if (!p.environment(variable, base)) base.clear();
    // Cleared so that nothing rests on what a failed look-up left behind.
    if (!p.environment("HOME", home)) home.clear();
    return user_directory_in(base, home, home_default, p.directory_separator());
}

} // namespace vm
