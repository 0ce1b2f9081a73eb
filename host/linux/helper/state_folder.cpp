#include "host/linux/helper/state_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/places.h"
#include "host/linux/helper/paths.h"
#include "host/linux/helper/trust.h"

namespace vm::host {

namespace {

bool absolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

std::string xdg_folder(const StateFacts& f) {
    if (absolute(f.xdg_state_home)) return join_path(f.xdg_state_home, "volmeter", '/');
    // A relative HOME means nothing to a program started from anywhere.
    const std::string& home = absolute(f.home) ? f.home : f.passwd_home;
    if (!absolute(home)) return {};
    return join_path(home, ".local/state/volmeter", '/');
}

bool is_directory(const std::string& p) {
    struct stat st{};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string passwd_home() {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr || pw.pw_dir == nullptr) return {};
    return pw.pw_dir;
}

} // namespace

std::string choose_state_folder(const StateFacts& f) {
    if (!f.named.empty()) return f.named;
    if (!f.installed && f.program_dir_usable) return f.program_dir;
    return xdg_folder(f);
}

void find_state_folder(const std::string& named, const std::string& program_dir, const std::string& xdg_state_home,
                       const std::string& home, std::string& path, std::string& problem) {
    StateFacts f;
    f.named = named;
    f.program_dir = program_dir;
    f.xdg_state_home = xdg_state_home;
    f.home = home;
    if (named.empty()) {
        std::string parent, base;
        split_path(program_dir, parent, base);
        f.installed = base == "bin" && is_directory(join_path(parent, "share/volmeter", '/'));
        f.program_dir_usable = !f.installed && access(program_dir.c_str(), W_OK) == 0 && folder_distrust(program_dir).empty();
        // A folder named by XDG_STATE_HOME that someone else controls is
        // not used: the default under the home is.
        if (absolute(xdg_state_home)) {
            const std::string mine = join_path(xdg_state_home, "volmeter", '/');
            const std::string probe = is_directory(mine) ? mine : xdg_state_home;
            if (is_directory(probe) && !folder_distrust(probe).empty()) f.xdg_state_home.clear();
        }
        // The password database only when nothing else says where home is.
        if ((f.installed || !f.program_dir_usable) && !absolute(f.xdg_state_home) && !absolute(home)) {
            f.passwd_home = passwd_home();
        }
    }
    path = choose_state_folder(f);
    problem.clear();
    if (path.empty()) {
        problem = "no state folder: HOME is not set and the password database has no home for this user";
        return;
    }
    // A folder that someone else controls is not used (one that does not
    // exist yet is made, the user's own, at the first store).
    if (!is_directory(path)) return;
    problem = folder_distrust(path);
    constexpr std::string_view kIts = "its folder ";
    if (problem.starts_with(kIts)) problem.erase(0, kIts.size());
}

} // namespace vm::host
