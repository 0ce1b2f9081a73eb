// The Windows host behind the platform boundary: the console for the
// screen and the keyboard, the system for drives, files and processes.
// Every call of the boundary is answered here, in one line or a few.
#pragma once

#include <string>
#include <vector>

#include "base/platform.h"
#include "host/windows/win_console.h"
#include "host/windows/win_system.h"

namespace vm::win {

class WinPlatform final : public Platform {
public:
    WinPlatform(Console& console, System& system);

    int current_drive() override { return sys_.current_drive(); }
    int select_drive(int drive) override { return sys_.select_drive(drive); }
    int first_drive() override { return sys_.first_drive(); }
    void survey(const SurveyRequest& request, SurveyResult& out, const std::function<void(int)>& reading) override {
        sys_.survey(request, out, reading);
    }
    DateTime date_time() override { return sys_.date_time(); }
    long long unix_time_ms() override { return sys_.unix_time_ms(); }
    std::string host_name() override { return sys_.host_name(); }
    long long monotonic_ms() override { return win::monotonic_ms(); }
    long long monotonic_us() override;
    void pause(int ms) override;
    Located locate_file(const std::vector<std::string>& folders, const std::string& pattern, Want want) override {
        return sys_.locate_file(folders, pattern, want);
    }
    int open_file(const std::string& path) override { return sys_.open_file(path); }
    long read_file(int h, void* b, std::size_t n) override { return sys_.read_file(h, b, n); }
    long long seek_file(int h, long long off) override { return sys_.seek_file(h, off); }
    long long file_size(int h) override { return sys_.file_size(h); }
    int close_file(int h) override { return sys_.close_file(h); }
    int append_files(const std::vector<FileAppend>& pieces) override { return sys_.append_files(pieces); }
    int replace_file(const std::string& path, const std::string& data) override { return sys_.replace_file(path, data); }
    int make_directory(const std::string& path) override { return sys_.make_directory(path); }
    StateFolder state_folder(const std::string& named) override { return sys_.state_folder(named); }
    int read_history(const HistoryRequest& request, std::vector<FilesystemHistory>& out) override {
        return sys_.read_history(request, out);
    }
    int history_at(const std::string& journal, const std::string& mount, std::vector<HistorySeries>& out) override {
        return sys_.history_at(journal, mount, out);
    }
    std::string current_directory() override { return sys_.current_directory(); }
    bool environment(const std::string& name, std::string& value) override { return sys_.environment(name, value); }
    std::string program_path() override { return sys_.program_path(); }
    char path_list_separator() override { return ';'; }
    char directory_separator() override { return '\\'; }
    std::size_t max_path_length() override { return 259; } // MAX_PATH less its terminator
    int run_program(const std::string& path, const std::vector<std::string>& args) override;
    void end_program(int exit_code) override;
    bool take_notice(Notice& out) override { return sys_.take_notice(out); }
    void error_line(const std::string& text) override;
    int read_key() override { return con_.read_key(); }
    bool key_waiting() override { return con_.key_waiting(); }
    KeyWait wait_for_key(int ms) override { return con_.wait_for_key(ms); }
    void set_critical_error_handler(CriticalErrorHandler h) override { sys_.set_critical_error_handler(h); }
    VideoMemory& video_memory() override { return con_.video_memory(); }
    void set_cursor_position(int x, int y) override { con_.set_cursor_position(x, y); }
    void set_cursor_lines(int start, int end) override { con_.set_cursor_lines(start, end); }
    void set_blinking(bool b) override { con_.set_blinking(b); }
    // A colour console with bright backgrounds (an EGA's answer); NO_COLOR
    // asks for the monochrome screen.
    std::uint16_t equipment_word() override { return con_.monochrome() ? 0x30 : 0x20; }
    bool ega_answered() override { return !con_.monochrome(); }
    std::uint8_t screen_flag() override { return 0; }
    void screen_size(int& columns, int& rows) override { con_.screen_size(columns, rows); }
    void set_side_lines(const std::vector<std::string>& lines, int marked) override { con_.set_side_lines(lines, marked); }
    // The console's bell; never a pause.
    void speaker_on(std::uint16_t) override { con_.bell(); }
    void speaker_off() override {}
    void tones(std::uint16_t, int, int, int) override { con_.bell(); }
    bool may_allocate(std::size_t) override { return true; }

private:
    Console& con_;
    System& sys_;
};

// Writes text to standard error (or standard output) as UTF-8, or as
// UTF-16 where it is a console.
void write_stream(unsigned long std_handle, const std::string& text);
// Lines for standard error kept until the console is given back.
void keep_error_line(const std::string& text);
void say_kept_error_lines();

} // namespace vm::win
