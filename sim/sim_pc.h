// The simulated PC: a complete machine behind the platform boundary for the
// tests. Drives with their geometry and labels, files rooted in a temporary
// folder, an environment, a script of keys, a virtual clock that jumps
// while the program waits, the video buffer, the adapter kind, and a log of
// beeps, pauses and launched programs.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/platform.h"

namespace vm {

// Thrown by SimPC::terminate so that a test regains control when the
// program ends.
struct SimExit {
    int code;
};

// The DOS geometry of a simulated drive.
struct DiskGeometry {
    std::uint32_t sectors_per_cluster = 0;
    std::uint32_t bytes_per_sector = 0;
    std::uint64_t total_clusters = 0;
    std::uint64_t available_clusters = 0; // to ordinary users
    std::uint64_t reserved_clusters = 0;  // free, but kept for root
};

// DOS file attribute bits of the simulated files.
inline constexpr int kAttrReadOnly = 0x01;
inline constexpr int kAttrHidden = 0x02;
inline constexpr int kAttrSystem = 0x04;
inline constexpr int kAttrDirectory = 0x10;
inline constexpr int kAttrArchive = 0x20;

struct SimDrive {
    bool valid = false;
    DiskGeometry geometry;
    std::string label;          // up to 11 characters; empty for none
    int not_ready_attempts = 0; // askings that fail before it answers; -1 never answers
    std::string current_dir = "\\";
    bool enter_fails = false;   // select_drive cannot make it current (its directory cannot be entered)
    Filesystem info; // mount point, device, type and read-only flag; the figures come from the geometry, the label from label
};

enum class Adapter { monochrome, colour, ega_vga };

struct SimLaunch {
    std::string path;
    std::vector<std::string> arguments;
    int drive = 0;      // current drive, 0 = A:
    std::string directory;
    bool blinking = false; // state of attribute bit 7 during the run
};

struct SimEvent {
    long long time_ms;
    std::string what; // "beep 596", "pause 300", "speaker off", ...
};

class SimPC : public Platform {
public:
    SimPC();
    ~SimPC() override;
    SimPC(const SimPC&) = delete;
    SimPC& operator=(const SimPC&) = delete;

    // --- set-up for tests -------------------------------------------------
    Adapter adapter = Adapter::ega_vga;
    int logical_drives = 5; // what select_drive reports
    int current = 2;        // current drive, 0 = A:
    std::array<SimDrive, 27> drives{}; // by drive number, 1 = A:
    std::vector<Filesystem> unlettered; // filesystems past Z: (letter 0), with their figures and status
    std::map<std::string, std::string> env;
    std::string own_path = "C:\\TOOLS\\VOLMETER.EXE";
    bool allocations_fail = false;
    int screen_columns = 80, screen_rows = 25; // the terminal's size
    std::string machine_name = "simpc";
    int utc_offset_minutes = 0; // of the local time the clock shows
    std::vector<std::string> side_lines;       // what set_side_lines showed last
    int side_marked = -1;
    bool keyboard_ends_when_empty = true; // false: an empty script waits on the clock
    int screen_flag_busy_reads = 0;       // reads of the screen flag that report busy
    std::function<void(SimPC&, const SimLaunch&)> on_launch;
    std::function<void(SimPC&)> on_wait; // called at every key wait, before it is answered
    long long write_budget = -1;         // bytes the disk still takes; -1 unlimited

    // A drive of the given geometry.
    void add_drive(int drive, std::uint32_t bytes_per_sector, std::uint32_t sectors_per_cluster,
                   std::uint64_t total_clusters, std::uint64_t available_clusters, const std::string& label = "");
    // A drive of exactly capacity and free bytes (one byte per cluster unit
    // of 512 when they divide, else one-byte clusters).
    void add_drive_bytes(int drive, std::uint64_t capacity, std::uint64_t free, const std::string& label = "");

    // Free space kept for root beside what the drive has available.
    void set_reserve(int drive, std::uint64_t bytes);

    // Keys: ASCII text, or an extended key by its scan code.
    void type(const std::string& cp437_text, long long at_ms = -1);
    void press(int scan_code, long long at_ms = -1);
    void key(int ascii, long long at_ms = -1);
    std::size_t keys_left() const { return keys_.size(); }
    // The terminal takes a new size: at at_ms, or after the keys typed so
    // far; a key wait then says so before the next key.
    void resize(int columns, int rows, long long at_ms = -1);

    // Files under the drive letters.
    std::filesystem::path host_path(const std::string& dos_path) const;
    void write_file(const std::string& dos_path, const std::string& bytes, int attributes = kAttrArchive);
    std::string read_file(const std::string& dos_path) const;
    bool file_exists(const std::string& dos_path) const;
    void set_read_only_directory(const std::string& dos_dir, bool read_only);

    // Clock, as milliseconds since the start date. Setting the date and
    // time leaves the monotonic clock running on.
    long long now_ms() const { return clock_ms_; }
    void set_date_time(int year, int month, int day, int hour, int minute, int second);
    void advance(long long ms) { clock_ms_ += ms; }

    // What happened.
    std::vector<SimEvent> events;
    std::vector<SimLaunch> launches;
    int beeps() const;
    int cursor_x = 1, cursor_y = 1;
    int cursor_start = 6, cursor_end = 7;
    bool blinking = true;
    int critical_errors = 0;
    int label_calls = 0; // labels given by surveys
    std::vector<int> handler_answers; // what the critical-error handler answered, in order
    std::deque<Notice> notices;       // what the system has to say (take_notice)
    std::vector<std::string> error_lines; // standard error
    std::vector<std::pair<int, int>> surveys; // ranges of the surveys

    // The screen as 25 lines of UTF-8 text, and its attributes as hex.
    std::string screen_text() const;
    std::string attr_text() const;
    std::string row_text(int y) const;
    std::uint8_t char_at(int x, int y) const;
    std::uint8_t attr_at(int x, int y) const;
    VideoMemory video{};

    // --- the platform -----------------------------------------------------
    int current_drive() override;
    int select_drive(int drive) override;
    void survey(const SurveyRequest& request, SurveyResult& out, const std::function<void(int)>& reading) override;
    bool take_notice(Notice& out) override {
        if (notices.empty()) return false;
        out = notices.front();
        notices.pop_front();
        return true;
    }
    void error_line(const std::string& text) override { error_lines.push_back(text); }
    DateTime date_time() override;
    long long unix_time_ms() override { return epoch_day_ * 86400000 + clock_ms_ - utc_offset_minutes * 60000; }
    std::string host_name() override { return machine_name; }
    long long monotonic_ms() override { return clock_ms_ + monotonic_offset_; }
    void pause(int ms) override;
    Located locate_file(const std::vector<std::string>& folders, const std::string& pattern, Want want) override;
    int open_file(const std::string& path) override;
    long read_file(int handle, void* buffer, std::size_t size) override;
    long long seek_file(int handle, long long offset) override;
    long long file_size(int handle) override;
    int close_file(int handle) override;
    int append_files(const std::vector<FileAppend>& pieces) override;
    int replace_file(const std::string& path, const std::string& data) override;
    int make_directory(const std::string& path) override;
    // The history straight from the sample log's lines, as a machine
    // without a database would keep it.
    int read_history(const HistoryRequest& request, std::vector<FilesystemHistory>& out) override;
    int history_at(const std::string& journal, const std::string& mount, std::vector<HistorySeries>& out) override;
    int history_reads = 0; // requests of read_history
    std::string current_directory() override;
    bool environment(const std::string& name, std::string& value) override;
    std::string program_path() override;
    char path_list_separator() override { return ';'; }
    char directory_separator() override { return '\\'; }
    std::size_t max_path_length() override { return 96; }
    int run_program(const std::string& path, const std::vector<std::string>& arguments) override;
    void end_program(int exit_code) override;
    int read_key() override;
    bool key_waiting() override;
    KeyWait wait_for_key(int ms) override;
    void set_critical_error_handler(CriticalErrorHandler handler) override { handler_ = handler; }
    VideoMemory& video_memory() override { return video; }
    void set_cursor_position(int x, int y) override;
    void set_cursor_lines(int start_line, int end_line) override;
    void set_blinking(bool b) override;
    std::uint16_t equipment_word() override;
    bool ega_answered() override { return adapter == Adapter::ega_vga; }
    std::uint8_t screen_flag() override;
    void screen_size(int& columns, int& rows) override {
        columns = screen_columns;
        rows = screen_rows;
    }
    void set_side_lines(const std::vector<std::string>& lines, int marked) override {
        side_lines = lines;
        side_marked = marked;
    }
    void speaker_on(std::uint16_t divisor) override;
    void speaker_off() override;
    bool may_allocate(std::size_t bytes) override;

    // The record a survey gives of a drive that answers.
    Filesystem record_of(int drive) const;

private:
    struct Key {
        long long due_ms;
        int byte;
    };
    struct OpenFile;
    bool raise_critical(int drive);
    int drive_of(const std::string& dos_path) const;

    struct Resize {
        long long due_ms;       // -1: at once
        std::size_t after_bytes; // once this many key bytes have been read
        int columns, rows;
    };
    std::deque<Key> keys_;
    std::deque<Resize> resizes_;
    bool waited_ = false; // the last wait found a key: its read is the same wait
    std::size_t bytes_read_ = 0;
    std::filesystem::path root_;
    std::map<std::string, int> attributes_; // by host path
    std::vector<std::unique_ptr<OpenFile>> files_;
    long long clock_ms_ = 0;
    long long epoch_day_ = 0; // days from 1970-01-01 to the start date
    long long monotonic_offset_ = 0; // keeps the monotonic clock going when the date is set
    CriticalErrorHandler handler_ = nullptr;
};

// Runs the whole program on the simulated PC with fresh program state and
// returns its exit code.
int run_volmeter(SimPC& pc, const std::vector<std::string>& arguments);

// Extended key codes.
namespace scan {
inline constexpr int F1 = 59, F2 = 60, F3 = 61, F4 = 62, F5 = 63, F6 = 64, F7 = 65, F8 = 66, F9 = 67, F10 = 68;
inline constexpr int Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77, End = 79, Down = 80, PgDn = 81;
inline constexpr int Ins = 82, Del = 83, CtrlEnd = 117, CtrlHome = 119, CtrlIns = 146;
} // namespace scan

} // namespace vm
