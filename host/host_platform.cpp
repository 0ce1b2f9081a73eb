#include "host/host_platform.h"

#include "host/guard.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vm::host {

void HostPlatform::error_line(const std::string& text) {
    // On a terminal the line would land in the screen: it waits for the end.
    if (!term_.headless()) {
        error_lines_.push_back(text);
        return;
    }
    std::fprintf(stderr, "volmeter: %s\n", text.c_str());
}

long long HostPlatform::monotonic_ms() { return vm::host::monotonic_ms(); }

void HostPlatform::end_program(int exit_code) {
    // The screen the program leaves is not painted: the alternate screen
    // goes with it.
    term_.close_at_exit();
    for (const auto& line : error_lines_) std::fprintf(stderr, "volmeter: %s\n", line.c_str());
    std::fflush(nullptr);
    sys_.at_exit();
    // Helpers stuck on a dead mount are left to the kernel; never wait for them.
    std::_Exit(exit_code);
}

} // namespace vm::host

namespace vm::host {

void HostPlatform::survey(const SurveyRequest& request, SurveyResult& out, const std::function<void(int)>& reading) {
    out = SurveyResult{};
    out.last_letter = sys_.drive_map().highest();
    sys_.begin_survey(request.first, request.last);
    for (int d = std::max(request.first, 1); d <= std::min(request.last, 26); ++d) {
        Filesystem fs;
        if (!sys_.describe_drive(d, fs)) continue;
        reading(d);
        sys_.disk_free_space(d);
        sys_.describe_drive(d, fs);
        fs.letter = d;
        if (fs.status == Filesystem::Status::ok && sys_.drive_label(d, fs.label) != 0) fs.label.clear();
        out.filesystems.push_back(std::move(fs));
    }
}

Located HostPlatform::locate_file(const std::vector<std::string>& folders, const std::string& pattern, Want want) {
    Located found;
    for (std::size_t k = 0; k < folders.size(); ++k) {
        std::string name;
        if (sys_.find_first(folders[k] + pattern, 0x02 | 0x01 | 0x20, name) != 0) continue;
        found.folder = static_cast<int>(k);
        found.name = name;
        if (want == Want::contents) {
            const int h = sys_.open_file(folders[k] + name, HostSystem::Mode::read);
            if (h < 0) {
                found.error = EIO;
            } else {
                char buf[65536];
                long n = 0;
                while ((n = sys_.read_file(h, buf, sizeof buf)) > 0) found.contents.append(buf, static_cast<std::size_t>(n));
                sys_.close_file(h);
            }
        }
        return found;
    }
    return found;
}

} // namespace vm::host
