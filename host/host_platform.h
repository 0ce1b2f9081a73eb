// The Linux host behind the platform boundary: the terminal for the screen
// and the keyboard, the system for drives, files and processes.
#pragma once

#include "base/platform.h"
#include "host/system.h"
#include "host/terminal.h"

namespace vm::host {

// Carries the program's platform calls to two objects it borrows: the terminal takes the screen,
// keyboard and bell calls, the system takes drives, files, clock and processes. Most methods only
// forward; the real work lies where both sides meet. Drawn output is flushed before a pause, the
// terminal is suspended around a child program, and error lines wait in a list while the terminal
// is in use, until end_program has closed it. Both objects must outlive this one.
class HostPlatform final : public Platform {
public:
    // The hook captures this and stays registered with the system, so the object must keep its
    // address and outlive any wait the system may still enter.
    HostPlatform(HostTerminal& terminal, HostSystem& system) : term_(terminal), sys_(system) {
        // What the screen says ("Reading Drive D", the prompt gone after R)
        // shows while a drive keeps the program waiting, and only then.
        sys_.set_wait_hook([this] { term_.flush_later(); });
    }

    int current_drive() override { return sys_.current_drive(); }
    int select_drive(int drive) override { return sys_.select_drive(drive); }
    // Clamps the request to drives 1 to 26, so 0 to 30 visits 1 to 26. Drives that cannot be
    // described are skipped before reading is called. The rest are described again after the free
    // space query, and that second answer is the one stored.
    void survey(const SurveyRequest& request, SurveyResult& out, const std::function<void(int)>& reading) override;
    int first_drive() override { return sys_.first_drive(); }
    DateTime date_time() override { return sys_.date_time(); }
    long long unix_time_ms() override { return sys_.unix_time_ms(); }
    std::string host_name() override { return sys_.host_name(); }
    long long monotonic_ms() override;
    void pause(int ms) override {
        term_.flush();
        sys_.pause(ms);
    }
    // The first folder with a match wins, and its index is returned. Folder and pattern are joined
    // as they stand, so each folder must end with its separator. A match that cannot be opened
    // still returns its folder and name, with EIO as error.
    Located locate_file(const std::vector<std::string>& folders, const std::string& pattern, Want want) override;
    int open_file(const std::string& path) override { return sys_.open_file(path, HostSystem::Mode::scan); }
    long read_file(int h, void* b, std::size_t n) override { return sys_.read_file(h, b, n); }
    long long seek_file(int h, long long off) override { return sys_.seek_file(h, off); }
    long long file_size(int h) override { return sys_.file_size(h); }
    int close_file(int h) override { return sys_.close_file(h); }
    int append_file(const std::string& path, const std::string& data) override { return sys_.append_file(path, data); }
    int append_log(const std::string& path, const std::string& data) override { return sys_.append_file(path, data, false); }
    int replace_file(const std::string& path, const std::string& data) override { return sys_.replace_file(path, data); }
    int make_directory(const std::string& path) override { return sys_.make_directory(path); }
    std::string current_directory() override { return sys_.current_directory(); }
    bool environment(const std::string& name, std::string& value) override { return sys_.environment(name, value); }
    std::string program_path() override { return sys_.program_path(); }
    char path_list_separator() override { return ':'; }
    char directory_separator() override { return '/'; }
    // One less than Linux's PATH_MAX of 4096, which counts the terminating null.
    std::size_t max_path_length() override { return 4095; }
    // The child needs the terminal to itself, so resume must follow whatever the result. That is
    // the child's exit status, or -1 when it did not start or was ended by a signal.
    int run_program(const std::string& path, const std::vector<std::string>& args) override {
        term_.suspend();
        const int r = sys_.run_program(path, args);
        term_.resume();
        return r;
    }
    bool take_notice(Notice& out) override { return sys_.take_notice(out); }
    void error_line(const std::string& text) override;
    // Lines printed before the terminal closes would vanish with the alternate screen. _Exit runs
    // no atexit handlers or destructors, so closing and flushing are done by hand first.
    void end_program(int exit_code) override;
    int read_key() override { return term_.read_key(); }
    bool key_waiting() override { return term_.key_waiting(); }
    KeyWait wait_for_key(int ms) override { return term_.wait_for_key(ms); }
    void set_critical_error_handler(CriticalErrorHandler h) override { sys_.set_critical_error_handler(h); }
    VideoMemory& video_memory() override { return term_.video_memory(); }
    void set_cursor_position(int x, int y) override { term_.set_cursor_position(x, y); }
    void set_cursor_lines(int start, int end) override { term_.set_cursor_lines(start, end); }
    void set_blinking(bool b) override { term_.set_blinking(b); }
    std::uint16_t equipment_word() override { return term_.equipment_word(); }
    bool ega_answered() override { return term_.ega_answered(); }
    std::uint8_t screen_flag() override { return 0; }
    void screen_size(int& columns, int& rows) override { term_.screen_size(columns, rows); }
    void set_side_lines(const std::vector<std::string>& lines, int marked) override { term_.set_side_lines(lines, marked); }
    // A terminal bell ends by itself, so the argument goes unused and speaker_off has nothing to
    // stop.
    void speaker_on(std::uint16_t) override { term_.bell(); }
    void speaker_off() override {}
    bool may_allocate(std::size_t) override { return true; }

private:
    HostTerminal& term_;
    HostSystem& sys_;
    std::vector<std::string> error_lines_; // for standard error once the terminal is given back
};

} // namespace vm::host
