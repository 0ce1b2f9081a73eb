// The one boundary between the program and the machine it runs on.
//
// Everything the core asks of the operating system and the firmware goes
// through this interface: drives, clock, files, environment, processes,
// keyboard, video memory, cursor, speaker. Two implementations exist: the
// simulated PC used by the tests (sim/) and the Linux host (host/).
//
// Results follow the program's conventions: small integers, 0 for success.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace vm {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCells = kScreenColumns * kScreenRows;

// Text video memory: 2000 cells of (character, attribute), row after row.
using VideoMemory = std::array<std::uint8_t, kScreenCells * 2>;

// Answer of the free-space query. Counts are 64-bit so that drives of
// terabytes survive; a DOS-sized drive fits in the low 16 bits of each.
struct DiskGeometry {
    std::uint32_t sectors_per_cluster = 0;
    std::uint32_t bytes_per_sector = 0;
    std::uint64_t total_clusters = 0;
    std::uint64_t available_clusters = 0;
};

// What a drive letter stands for where drives are mounted filesystems, and
// the whole answer of its last free-space query: what the geometry above
// cannot say. Byte counts are exact (blocks times fragment size).
struct DriveInfo {
    enum class Status {
        unknown,   // not asked in this run yet
        ok,
        not_ready, // an error such as EIO, ENOTCONN, ESTALE
        timeout,   // no answer within the deadline
    };
    std::string mount;  // mount point, or the directory a setting names
    std::string device; // mount source
    std::string fstype;
    bool readonly = false;
    Status status = Status::unknown;
    std::string error; // the system's text for a not-ready answer
    std::uint64_t size = 0, free = 0, avail = 0;
    std::uint64_t files = 0, files_free = 0; // inodes; 0 where there are none
};

struct DateTime {
    int year = 1980;    // full year, e.g. 1993
    int month = 1;      // 1..12
    int day = 1;        // 1..31
    int hour = 0;       // 0..23
    int minute = 0;     // 0..59
    int second = 0;     // 0..59
    int hundredths = 0; // 0..99
};

// Days from 1 January 1970 to a date of the civil calendar.
constexpr long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}
static_assert(days_from_civil(1970, 1, 1) == 0 && days_from_civil(2000, 3, 1) == 11017);

// The civil date of a day count from 1 January 1970.
constexpr void civil_from_days(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// find-first attribute bits
inline constexpr int kAttrReadOnly = 0x01;
inline constexpr int kAttrHidden = 0x02;
inline constexpr int kAttrSystem = 0x04;
inline constexpr int kAttrVolumeLabel = 0x08;
inline constexpr int kAttrDirectory = 0x10;
inline constexpr int kAttrArchive = 0x20;

enum class FileMode {
    read,   // existing file, read only
    scan,   // existing file of any size, read in pieces from where a seek puts it (a log)
    append, // create when missing, every write goes to the end
};

// What a key wait with a limit ended on.
enum class KeyWait {
    key,     // a key is waiting
    timeout, // the time given passed
    ended,   // the keyboard has reached its end and no key will ever come
};

// Something the system passed over or left out by itself, in a line for
// the user (UTF-8): a file it would not use, a folder that did not answer,
// a helper it could not start. left_out: the program runs without
// something it would have used (an unattended run then ends with code 3).
struct Notice {
    std::string text;
    bool left_out = false;
};

// The critical-error hook: called inside a failing drive or file call.
// device_info bit 7 clear means a disk device. Returning 1 asks for the
// call to be retried, 3 lets the call fail (the drive is left out, as
// unattended runs do); the handler may also end the program.
using CriticalErrorHandler = int (*)(int device_info);

class Platform {
public:
    virtual ~Platform() = default;

    // --- drives ---------------------------------------------------------
    // Current drive, 0 = A:.
    virtual int current_drive() = 0;
    // Make drive (0 = A:) current when it is valid; returns the number of
    // logical drives either way.
    virtual int select_drive(int drive) = 0;
    // Free space of drive (1 = A:). 0 and the geometry filled in, or -1 for
    // an invalid drive. A drive that is there but not ready raises the
    // critical error inside this call.
    virtual int disk_free_space(int drive, DiskGeometry& out) = 0;
    // What drive (1 = A:) stands for and what its last query answered;
    // false when it stands for nothing.
    virtual bool describe_drive(int drive, DriveInfo& out) = 0;
    // A survey of drives first..last begins (the system may look at its
    // drives afresh and ask them all at once).
    virtual void begin_survey(int first, int last) {
        (void)first;
        (void)last;
    }
    // The first drive of the default range: C:, or A: or B: where the
    // system maps those on purpose.
    virtual int first_drive() { return 3; }
    // The volume label of drive as the system gives it (UTF-8, empty for
    // none): 0, or non-zero when the drive did not answer.
    virtual int drive_label(int drive, std::string& utf8) = 0;

    // --- clock ----------------------------------------------------------
    virtual DateTime date_time() = 0;
    // Milliseconds since 1970-01-01 00:00 UTC, for records that carry a time.
    virtual long long unix_time_ms() = 0;
    // The machine's name, for records that say where they come from.
    virtual std::string host_name() = 0;
    // Milliseconds of a clock that only ever runs forward, whatever is done
    // to the date and time; for waits and time-outs.
    virtual long long monotonic_ms() = 0;
    // A pause of about ms milliseconds; safe inside the critical-error hook.
    virtual void pause(int ms) = 0;

    // --- files ----------------------------------------------------------
    // First match of a pattern (directory part plus a name with * and ?)
    // whose attributes fit the mask; the 8.3 name of the match goes to
    // found_name. 0 on a match, non-zero otherwise.
    virtual int find_first(const std::string& pattern, int attribute_mask, std::string& found_name) = 0;
    // A handle >= 0, or -1 when the file cannot be opened.
    virtual int open_file(const std::string& path, FileMode mode) = 0;
    // Bytes read (0 at the end), or -1 on an error.
    virtual long read_file(int handle, void* buffer, std::size_t size) = 0;
    // Bytes written, or -1 on an error.
    virtual long write_file(int handle, const void* data, std::size_t size) = 0;
    // Absolute position; returns the new position or -1.
    virtual long long seek_file(int handle, long long offset) = 0;
    virtual long long file_size(int handle) = 0;
    // Cut the file back to size bytes; 0 on success.
    virtual int truncate_file(int handle, long long size) = 0;
    // 0 when everything written reached the file.
    virtual int close_file(int handle) = 0;

    // Appends data to the file at path as one piece, created when missing:
    // all of it lands or none (the file is cut back), under a lock against
    // a store running at the same time. 0 when stored, else an errno value.
    virtual int append_file(const std::string& path, const std::string& data) = 0;
    // The same for a log whose answer nobody waits for: 0 once the data is
    // in the file, whole; the system sees it onto the disk afterwards, and
    // takes it out again if the disk refuses it.
    virtual int append_log(const std::string& path, const std::string& data) { return append_file(path, data); }
    // Puts data in place of the file at path so that a reader sees the old
    // file or the new one, never a part: 0, else an errno value.
    virtual int replace_file(const std::string& path, const std::string& data) = 0;
    // Creates the directory and its missing parents (mode 0700 for the
    // new ones); 0 when it exists afterwards, else an errno value.
    virtual int make_directory(const std::string& path) = 0;

    // --- environment and processes --------------------------------------
    // Current directory as a full path with its drive (C:\WORK, or / on
    // a host without drive letters).
    virtual std::string current_directory() = 0;
    // Value of an environment variable; false when it is not set.
    virtual bool environment(const std::string& name, std::string& value) = 0;
    // The running program's full path, as the system passed it at start.
    virtual std::string program_path() = 0;
    // Separators of the PATH list and of directories in a path.
    virtual char path_list_separator() = 0;
    virtual char directory_separator() = 0;
    // The longest path the system accepts; a longer candidate is not tried.
    virtual std::size_t max_path_length() = 0;
    // Run a program file with its arguments in the current drive's current
    // directory and wait until it ends. The terminal belongs to the child
    // meanwhile. Its outcome is not examined by the program.
    virtual int run_program(const std::string& path, const std::vector<std::string>& arguments) = 0;
    // End the program with its exit code; never returns.
    [[noreturn]] void terminate(int exit_code) {
        end_program(exit_code);
        std::abort(); // end_program does not come back
    }
    virtual void end_program(int exit_code) = 0;

    // The next notice of the system; false when there is none.
    virtual bool take_notice(Notice& out) {
        (void)out;
        return false;
    }
    // One line on standard error (UTF-8, without its line end), where an
    // unattended run says what it left out.
    virtual void error_line(const std::string& text) { (void)text; }

    // --- keyboard -------------------------------------------------------
    // One byte of console input without echo; 0 announces an extended key
    // whose code the next call returns. -1 when the keyboard has reached
    // its end (no terminal, input closed).
    virtual int read_key() = 0;
    virtual bool key_waiting() = 0;
    // Wait until a key is waiting or ms milliseconds have passed, without
    // burning the processor.
    virtual KeyWait wait_for_key(int ms) = 0;

    virtual void set_critical_error_handler(CriticalErrorHandler handler) = 0;

    // --- video ----------------------------------------------------------
    virtual VideoMemory& video_memory() = 0;
    // Hardware cursor: position (1-based column and row) and shape as
    // start and end scan lines (0x20 in start hides it).
    virtual void set_cursor_position(int x, int y) = 0;
    virtual void set_cursor_lines(int start_line, int end_line) = 0;
    // true: attribute bit 7 blinks; false: it means a bright background.
    virtual void set_blinking(bool blinking) = 0;
    // Equipment word; bits 4-5 both set mean a monochrome initial mode.
    virtual std::uint16_t equipment_word() = 0;
    // Whether an EGA or VGA answered the information request.
    virtual bool ega_answered() = 0;
    // The screen flag byte; bit 7 set means wait before touching the screen.
    virtual std::uint8_t screen_flag() = 0;

    // The terminal's size in characters; a PC's screen is 80 x 25.
    virtual void screen_size(int& columns, int& rows) = 0;
    // Lines shown beside the 80 columns where the terminal is wider (UTF-8
    // text, one per row from row 1); the line at index marked stands out,
    // -1 for none. An empty list clears them.
    virtual void set_side_lines(const std::vector<std::string>& lines, int marked) = 0;

    // --- sound ----------------------------------------------------------
    // A tone of 1193181 / divisor Hz until speaker_off.
    virtual void speaker_on(std::uint16_t divisor) = 0;
    virtual void speaker_off() = 0;

    // --- memory ---------------------------------------------------------
    // Whether a buffer of this size may be taken now (a window's saved
    // background); the simulated PC can refuse to test that path.
    virtual bool may_allocate(std::size_t bytes) = 0;
};

// The machine the core talks to; set once before the core runs.
Platform& platform();
void set_platform(Platform& p);

} // namespace vm
