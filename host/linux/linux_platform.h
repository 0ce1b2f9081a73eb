// The Linux host behind the boundary: the terminal for the screen and the
// keyboard, and the drive and file services and the launcher for what
// touches filesystems and processes.
#pragma once

#include <string>
#include <vector>

#include "base/platform.h"
#include "host/linux/drives/drive_service.h"
#include "host/linux/files/file_service.h"
#include "host/linux/files/launch.h"
#include "host/linux/guard/host_guard.h"
#include "host/linux/term/terminal.h"

namespace vm::host {

// Everything the host keeps for a run, made once as the program starts.
struct LinuxHost {
    HostGuard guard;
    DriveService drives{guard};
    FileService files{guard, drives};
    Launcher launcher{guard, drives};
    // The drives and the settings read, the first helper started: false
    // with a message for standard error when a setting cannot work.
    bool init(std::string& error);
    // As the program ends: the listings written back by the helper after
    // the program has gone, stuck helpers killed, and those the kernel
    // would not free remembered for the runs after this one. A line for
    // standard error that names them; "" when there are none.
    std::string at_exit();
    std::string own_path; // the program's, as the kernel has it; empty where it would not say

private:
    // The mounts earlier runs left stuck, from the user's runtime folder
    // (the answer of its read).
    void load_stuck(const Answer& read);
    // The folder whose mount the file of stuck mounts is on.
    std::string stuck_near() const;
    std::string runtime_dir_, home_, boot_;
    std::vector<StuckRecord> elsewhere_; // remembered, of mounts not in the table now
    bool had_records_ = false;
};

class LinuxPlatform : public Platform {
public:
    LinuxPlatform(HostTerminal& terminal, LinuxHost& host);

    int current_drive() override { return host_.drives.current_drive(); }
    int select_drive(int drive) override { return host_.drives.select_drive(drive); }
    int first_drive() override { return host_.drives.first_drive(); }
    void survey(const SurveyRequest& request, SurveyResult& out, const std::function<void(int)>& reading) override {
        host_.drives.survey(request, out, reading);
    }
    DateTime date_time() override;
    long long unix_time_ms() override;
    std::string host_name() override;
    long long monotonic_ms() override;
    long long monotonic_us() override;
    void pause(int ms) override;
    Located locate_file(const std::vector<std::string>& folders, const std::string& pattern, Want want) override {
        return host_.files.locate_file(folders, pattern, want);
    }
    int open_file(const std::string& path) override { return host_.files.open_file(path); }
    long read_file(int h, void* b, std::size_t n) override { return host_.files.read_file(h, b, n); }
    long long seek_file(int h, long long off) override { return host_.files.seek_file(h, off); }
    long long file_size(int h) override { return host_.files.file_size(h); }
    int close_file(int h) override { return host_.files.close_file(h); }
    int append_files(const std::vector<FileAppend>& pieces) override { return host_.files.append_files(pieces); }
    int replace_file(const std::string& path, const std::string& data) override { return host_.files.replace_file(path, data); }
    int make_directory(const std::string& path) override { return host_.files.make_directory(path); }
    StateFolder state_folder(const std::string& named) override;
    int read_history(const HistoryRequest& q, std::vector<FilesystemHistory>& out) override {
        return host_.files.read_history(q, out);
    }
    int history_at(const std::string& journal, const std::string& mount, std::vector<HistorySeries>& out) override {
        return host_.files.history_at(journal, mount, out);
    }
    std::string current_directory() override { return host_.drives.current_directory(); }
    bool environment(const std::string& name, std::string& value) override;
    std::string program_path() override;
    char path_list_separator() override { return ':'; }
    char directory_separator() override { return '/'; }
    std::size_t max_path_length() override { return 4095; }
    int run_program(const std::string& path, const std::vector<std::string>& args) override;
    bool take_notice(Notice& out) override { return host_.guard.notes.take(out); }
    void error_line(const std::string& text) override;
    void end_program(int exit_code) override;
    int read_key() override { return term_.read_key(); }
    bool key_waiting() override { return term_.key_waiting(); }
    KeyWait wait_for_key(int ms) override { return term_.wait_for_key(ms); }
    void set_critical_error_handler(CriticalErrorHandler h) override { host_.guard.handler = h; }
    VideoMemory& video_memory() override { return term_.video_memory(); }
    void set_cursor_position(int x, int y) override { term_.set_cursor_position(x, y); }
    void set_cursor_lines(int start, int end) override { term_.set_cursor_lines(start, end); }
    void set_blinking(bool b) override { term_.set_blinking(b); }
    std::uint16_t equipment_word() override { return term_.equipment_word(); }
    bool ega_answered() override { return term_.ega_answered(); }
    std::uint8_t screen_flag() override { return 0; }
    void screen_size(int& columns, int& rows) override { term_.screen_size(columns, rows); }
    void set_side_lines(const std::vector<std::string>& lines, int marked) override { term_.set_side_lines(lines, marked); }
    void speaker_on(std::uint16_t) override { term_.bell(); }
    void speaker_off() override {}
    // The terminal rings its own bell: nothing waits for it.
    void tones(std::uint16_t, int, int, int) override { term_.bell(); }
    bool may_allocate(std::size_t) override { return true; }

protected:
    HostTerminal& term_;
    LinuxHost& host_;

private:
    std::string own_path_;
    std::vector<std::string> error_lines_; // for standard error once the terminal is given back
};

} // namespace vm::host
