// VOLMETER_DRIVES (and VOLMETER_TIMEOUT) on arbitrary text: a setting is
// taken whole or refused whole with a message that names it; a taken one
// maps letters A..Z to absolute paths, and paths of the program on those
// letters resolve under them.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "host/linux/drives/mounts.h"
#include "host/linux/drives/drive_service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vm::host;
    static const std::string mountinfo = [] {
        std::ifstream in("/proc/self/mountinfo");
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }();
    // An environment variable ends at its first NUL.
    std::string value(reinterpret_cast<const char*>(data), size);
    value.resize(value.find('\0') == std::string::npos ? value.size() : value.find('\0'));

    DriveMap map;
    std::string error;
    if (parse_drives_setting(value, map, error)) {
        FUZZ_CHECK(map.highest() >= 1);
        for (int d = 1; d <= 26; ++d) {
            const DriveSlot& s = map.slots[static_cast<std::size_t>(d)];
            if (!s.assigned) continue;
            FUZZ_CHECK(!s.path.empty() && s.path[0] == '/');
            FUZZ_CHECK(s.path == "/" || s.path.back() != '/');
        }
    } else {
        FUZZ_CHECK(error.starts_with("VOLMETER_DRIVES: ") && map.highest() == 0);
    }

    int ms = 2000; // an empty value keeps it
    std::string timeout_error;
    if (vm::parse_timeout_setting(value.c_str(), ms, timeout_error)) FUZZ_CHECK(ms >= 1 && ms <= 3'600'000);
    else FUZZ_CHECK(!timeout_error.empty());

    static HostGuard guard;
    DriveService sys(guard);
    std::string init_error;
    if (sys.init_from(mountinfo, value.c_str(), nullptr, init_error)) {
        FUZZ_CHECK(value.empty() || sys.drive_map().highest() >= 1);
        const int current = sys.current_drive();
        FUZZ_CHECK(current >= 0 && current <= 25);
        for (int d = 1; d <= 26; ++d) {
            const DriveSlot& s = sys.drive_map().slots[static_cast<std::size_t>(d)];
            std::string path;
            const bool ok = sys.host_path(std::string(1, static_cast<char>('@' + d)) + ":\\VOLMETER.CFG", path);
            FUZZ_CHECK(ok == s.assigned);
            if (ok) FUZZ_CHECK(path_is_under(path, s.path));
        }
    } else {
        FUZZ_CHECK(!init_error.empty());
    }
    return 0;
}
