/*
 * Holds the pointer to the machine in use and the default answers of Platform. set_platform must
 * run before the first platform() call, which dereferences the pointer unchecked.
 */
#include "base/platform.h"

#include <cerrno>

namespace vm {

namespace {
Platform* the_platform = nullptr;
}

Platform& platform() { return *the_platform; }

// A machine that keeps no history.
int Platform::read_history(const HistoryRequest&, std::vector<FilesystemHistory>& out) {
    // Emptied so that a caller reusing the vector finds no old entries.
    out.clear();
    return ENOSYS;
}

int Platform::history_at(const std::string&, const std::string&, std::vector<HistorySeries>& out) {
    out.clear();
    return ENOSYS;
}

// A machine that surveys its own filesystems only.
int Platform::use_source(const Source& source, std::string& error) {
    // An empty url means this machine, so there is nothing to refuse.
    if (source.url.empty()) return 0;
    error = "this machine reads no fleet (--from " + source.url + ")";
    return ENOTSUP;
}

StateFolder Platform::state_folder(const std::string& named) {
    if (!named.empty()) return StateFolder{named, {}};
    const std::string own = program_path();
    const std::size_t cut = own.rfind(directory_separator());
    if (cut == std::string::npos) return StateFolder{{}, "the program's folder is not known"};
    return StateFolder{own.substr(0, cut == 0 ? 1 : cut), {}};
}
// Keeps only the address: p must outlive every use of platform().
void set_platform(Platform& p) { the_platform = &p; }

} // namespace vm
