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
#include <functional>
#include <string>
#include <vector>

namespace vm {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCells = kScreenColumns * kScreenRows;

// Text video memory: 2000 cells of (character, attribute), row after row.
using VideoMemory = std::array<std::uint8_t, kScreenCells * 2>;

// A filesystem as the system surveys it: what a drive letter stands for on
// the screen, and what the outputs for scripts, the history and monitoring
// name by its mount point. Byte counts are exact (blocks times their size,
// saturated, free never above size, avail never above free).
struct Filesystem {
    enum class Status {
        unknown,   // not surveyed in this run yet
        ok,
        not_ready, // an error such as EIO, ENOTCONN, ESTALE
        timeout,   // no answer within the deadline
    };
    int letter = 0;     // drive number on the screen, 1 = A: ... 26 = Z:; 0 for none
    std::string host;   // the machine it is mounted on, for a fleet's; empty for this machine's
    std::string mount;  // mount point, or the directory a setting names
    std::string device; // mount source
    std::string fstype;
    std::string label;  // UTF-8, empty for none
    std::string uuid;   // the filesystem's UUID as text, empty where unknown
    bool readonly = false;
    Status status = Status::unknown;
    std::string error; // the system's text for a not-ready answer
    std::uint64_t size = 0, free = 0, avail = 0;
    std::uint64_t files = 0, files_free = 0; // inodes; 0 where there are none
    long long down_since_ms = 0; // a fleet's filesystem whose host is down: when it was last seen; 0 otherwise
};

// a * b, or the largest count where that does not fit: a drive too big to
// count shows the largest figure, never a wrapped one.
constexpr std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    return (a != 0 && b > UINT64_MAX / a) ? UINT64_MAX : a * b;
}
// The byte counts of a filesystem from its block counts: more free than
// there is, or more available than free (a race, or a filesystem that
// counts oddly), would make the space in use wrap round.
constexpr void set_figures(Filesystem& fs, std::uint64_t block_size, std::uint64_t blocks, std::uint64_t free_blocks,
                           std::uint64_t avail_blocks) {
    fs.size = saturating_product(block_size, blocks);
    fs.free = saturating_product(block_size, free_blocks < blocks ? free_blocks : blocks);
    fs.avail = saturating_product(block_size, avail_blocks < free_blocks ? avail_blocks : free_blocks);
    if (fs.free > fs.size) fs.free = fs.size;
    if (fs.avail > fs.free) fs.avail = fs.free;
}

// What a survey asks: the lettered drives first..last (none when first >
// last), with unlettered every filesystem that counts as a drive but has
// no letter too (the outputs for scripts), and the filesystems named by
// the mount points in mounts, lettered or not (those of the command
// line's paths). Nothing else is touched.
struct SurveyRequest {
    int first = 3;
    int last = 26;
    bool unlettered = false;
    std::vector<std::string> mounts;
};
struct SurveyResult {
    // The lettered drives of the request in letter order, then the others
    // in the order of their mount points; each filesystem once.
    std::vector<Filesystem> filesystems;
    int last_letter = 0;    // the highest letter given now
    int without_letter = 0; // filesystems that count but have no letter
};

// A piece of a store: data for the end of one file. journal: the lines
// are samples of the sample log (one JSON line per filesystem), which the
// system's history of the filesystems beside it takes in the same store.
struct FileAppend {
    std::string path;
    std::string data;
    bool journal = false;
};

// What a file search wants of the file it finds.
enum class Want {
    name,     // where it is
    contents, // and what it holds (a file of the user's to read)
    program,  // a program to run: an executable match before any other
};
struct Located {
    int folder = -1;      // index of the folder that holds it; -1 when none does
    std::string name;     // the name that matched, as the folder spells it
    std::string contents; // Want::contents
    int error = 0;        // why the contents could not be read; 0 when they were
};

// A filesystem as its history knows it: a new disk at the same mount
// point is another filesystem, and mount points are bytes, not text.
struct HistoryId {
    std::string mount;  // the mount point's bytes
    std::string device; // the mount source
    std::string uuid;   // empty where unknown
    std::string host;   // as the filesystem's record has it (empty for this machine)
};
// df's figures at a time.
struct HistorySample {
    long long time_ms = 0;
    std::uint64_t size = 0, free = 0, avail = 0;
};
// What the least-squares line through the used bytes (size - free) over
// time needs of a window's samples: t in days from the request's origin,
// y the used bytes less ref (the first sample's, to keep the sums small).
struct HistoryFit {
    long long samples = 0;
    long long first_ms = 0, last_ms = 0;
    double ref = 0;
    double st = 0, sy = 0, stt = 0, sty = 0;
};
struct HistoryRequest {
    std::string journal; // the sample log: the history of the filesystems lies beside it
    std::vector<HistoryId> filesystems;
    long long since_ms = 0, until_ms = 0; // the fit's window
    long long origin_ms = 0;              // t = 0 of the fit
    long long days_since_ms = -1;         // the last sample of each local day from then on; -1 for none
    long long utc_offset_ms = 0;          // of the local days
};
struct FilesystemHistory {
    HistoryFit fit;
    std::vector<HistorySample> days; // oldest first
};
struct HistorySeries {
    HistoryId id;
    std::vector<HistorySample> samples; // oldest first
};

// Where the program keeps what it writes and reads back: the store, the
// sample log and the history of the filesystems.
struct StateFolder {
    std::string path;    // a full path; empty when there is none
    std::string problem; // why it may not be used ("its folder belongs to another user"); empty when it may
};

// Where the filesystems come from: this machine, or a fleet's engine
// (the base URL of a Prometheus server) with what to choose of it.
struct Source {
    std::string url;         // empty: this machine
    std::string token_file;  // a bearer token for the engine; empty for none
    std::string host_regex;  // only hosts matching it; empty for all
    std::string mount_regex; // only mount points matching it; empty for all
};

// The mount point as the screen and the outputs name it: "host:/mount"
// for a fleet's filesystem.
inline std::string shown_mount(const Filesystem& fs) { return fs.host.empty() ? fs.mount : fs.host + ":" + fs.mount; }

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

// What a key wait with a limit ended on.
enum class KeyWait {
    key,     // a key is waiting
    timeout, // the time given passed
    ended,   // the keyboard has reached its end and no key will ever come
    resized, // the screen changed its size meanwhile (what is laid out by it may be again)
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
    // Make drive (0 = A:) current when it is valid and can be entered;
    // returns the number of logical drives either way.
    virtual int select_drive(int drive) = 0;
    // The first drive of the default range: C:, or A: or B: where the
    // system maps those on purpose.
    virtual int first_drive() { return 3; }
    // One survey of what the request names, figures and labels, in one go.
    // reading(letter) is called as each lettered drive is waited for, so
    // that the screen can name it. A drive that is there but not ready
    // raises the critical error inside this call (its record then says how
    // it ended when the handler lets it fail).
    virtual void survey(const SurveyRequest& request, SurveyResult& out, const std::function<void(int letter)>& reading) = 0;

    // Where the surveys are to come from, said once before the first one.
    // 0, or an errno value with one line in error (ENOTSUP where the
    // machine reads only its own filesystems; another when the source
    // cannot be reached or does not answer as it should).
    virtual int use_source(const Source& source, std::string& error);

    // --- clock ----------------------------------------------------------
    virtual DateTime date_time() = 0;
    // Milliseconds since 1970-01-01 00:00 UTC, for records that carry a time.
    virtual long long unix_time_ms() = 0;
    // The machine's name, for records that say where they come from.
    virtual std::string host_name() = 0;
    // Milliseconds of a clock that only ever runs forward, whatever is done
    // to the date and time; for waits and time-outs.
    virtual long long monotonic_ms() = 0;
    // The same clock in microseconds, where the machine has them; for
    // durations that are reported.
    virtual long long monotonic_us() { return monotonic_ms() * 1000; }
    // A pause of about ms milliseconds; safe inside the critical-error hook.
    virtual void pause(int ms) = 0;

    // --- files ----------------------------------------------------------
    // Looks for a file whose name matches the pattern (a name with * and ?,
    // matched as DOS does) in each folder in turn, and gives the first
    // folder that holds one. A folder that does not answer is passed over
    // (the system says so in a notice), as is a file the user cannot trust.
    virtual Located locate_file(const std::vector<std::string>& folders, const std::string& pattern, Want want) = 0;
    // A file of any size, read in pieces from where a seek puts it (a log):
    // a handle >= 0, or -1 when it cannot be opened.
    virtual int open_file(const std::string& path) = 0;
    // Bytes read (0 at the end), or -1 on an error.
    virtual long read_file(int handle, void* buffer, std::size_t size) = 0;
    // Absolute position; returns the new position or -1.
    virtual long long seek_file(int handle, long long offset) = 0;
    virtual long long file_size(int handle) = 0;
    virtual int close_file(int handle) = 0;

    // Appends each piece to its file (created when missing) as one store:
    // all of them land or none (the files are cut back), under a lock
    // against a store running at the same time. 0 when stored, else an
    // errno value.
    virtual int append_files(const std::vector<FileAppend>& pieces) = 0;
    // Puts data in place of the file at path so that a reader sees the old
    // file or the new one, never a part: 0, else an errno value.
    virtual int replace_file(const std::string& path, const std::string& data) = 0;
    // Creates the directory and its missing parents (mode 0700 for the
    // new ones); 0 when it exists afterwards, else an errno value.
    virtual int make_directory(const std::string& path) = 0;
    // The state folder: named (a full path) when the user names one, else
    // the system's choice for this user and this copy of the program. It
    // need not exist yet. By default, the named one or the program's own.
    virtual StateFolder state_folder(const std::string& named);

    // --- history ----------------------------------------------------------
    // The history of each filesystem asked (in order): the fit of its
    // samples in the window and, when asked, the last sample of each local
    // day. A filesystem without samples gives an empty history. 0, or an
    // errno value (ENOENT: no history at all yet).
    virtual int read_history(const HistoryRequest& request, std::vector<FilesystemHistory>& out);
    // Every sample kept of each filesystem that has been seen at a mount
    // point (its bytes), the one seen longest ago first.
    virtual int history_at(const std::string& journal, const std::string& mount, std::vector<HistorySeries>& out);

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
    // Wait until a key is waiting or ms milliseconds have passed (ms < 0:
    // no limit), without burning the processor. A host whose screen can
    // change its size says so once per change.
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
    // count tones of about ms milliseconds, gap_ms apart. A machine whose
    // bell takes none of the program's time (a terminal's BEL) rings it and
    // goes on at once.
    virtual void tones(std::uint16_t divisor, int ms, int count, int gap_ms) {
        for (int i = 0; i < count; ++i) {
            speaker_on(divisor);
            pause(ms);
            speaker_off();
            if (gap_ms > 0) pause(gap_ms);
        }
    }

    // --- memory ---------------------------------------------------------
    // Whether a buffer of this size may be taken now (a window's saved
    // background); the simulated PC can refuse to test that path.
    virtual bool may_allocate(std::size_t bytes) = 0;
};

// The machine the core talks to; set once before the core runs.
Platform& platform();
void set_platform(Platform& p);

} // namespace vm
