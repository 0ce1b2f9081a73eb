// The drives, files, environment and processes side of the Linux host.
//
// Drive letters stand for mounted filesystems (or what VOLMETER_DRIVES
// names); every call that touches a filesystem runs in a helper process
// with a deadline (host/guard.h), so that a dead mount raises the critical
// error, or is left out, instead of hanging the program.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/platform.h"
#include "host/drive_map.h"
#include "host/files.h"
#include "host/guard.h"
#include "host/survey_batch.h"

namespace vm::host {

class HostSystem {
public:
    // Reads VOLMETER_DRIVES (or the mount table) and VOLMETER_TIMEOUT.
    // false with a message for standard error when a setting is malformed
    // or cannot work.
    bool init(std::string& error);
    // The same from given texts; nullptr stands for an unset variable.
    bool init_from(const std::string& mountinfo, const char* drives_setting, const char* timeout_setting,
                   std::string& error);

    const DriveMap& drive_map() const { return letters_.map(); }
    int timeout_ms() const { return timeout_ms_; }
    // The directory a path of the program stands for: a leading "X:" is
    // that drive's mount point, a relative path is taken from the current
    // directory. false for a letter without a drive.
    bool host_path(const std::string& path, std::string& out) const;

    // The drive holding an existing file or directory named on the command
    // line, as parse_options asks it (0 none, -1 no drive, -2 no answer).
    int path_drive(const std::string& argument);
    // Asks ahead, in one run, what the start of a run needs: whether the
    // current directory can be entered, whether the arguments that may be
    // paths are (path_drive then takes the answers) and, when searches
    // follow, the listings kept from earlier runs.
    void ask_ahead(const std::vector<std::string>& arguments, bool searches);

    int current_drive();
    int select_drive(int drive);
    int disk_free_space(int drive);
    bool describe_drive(int drive, Filesystem& out);
    int drive_label(int drive, std::string& utf8);
    // Whether the labels of all drives are wanted whenever one is (no
    // screen shows the selected drive alone): then all are asked at once.
    void want_all_labels(bool all) { all_labels_ = all; }
    void begin_survey(int first, int last);
    int first_drive();
    DateTime date_time();
    long long unix_time_ms();
    std::string host_name();
    void pause(int ms);
    int find_first(const std::string& pattern, int attribute_mask, std::string& found_name);
    enum class Mode { read, scan, append };
    int open_file(const std::string& path, Mode mode);
    long read_file(int handle, void* buffer, std::size_t size);
    long write_file(int handle, const void* data, std::size_t size);
    long long seek_file(int handle, long long offset);
    long long file_size(int handle);
    int truncate_file(int handle, long long size);
    int close_file(int handle);
    // wait_for_disk false: answered once the data is written; the helper
    // syncs it afterwards (and cuts it off again if that fails).
    int append_file(const std::string& path, const std::string& data, bool wait_for_disk = true);
    int replace_file(const std::string& path, const std::string& data);
    int make_directory(const std::string& path);
    std::string current_directory();
    bool environment(const std::string& name, std::string& value);
    std::string program_path();
    int run_program(const std::string& path, const std::vector<std::string>& arguments);
    bool take_notice(Notice& out);
    void set_critical_error_handler(CriticalErrorHandler handler);
    // Called when a call waits for a helper that has not answered at once
    // (the terminal paints what the screen says if the wait lasts).
    void set_wait_hook(std::function<void()> hook) { set_guard_wait_hook(std::move(hook)); }
    // What is left to do as the program ends: the PATH listings written
    // back for the next run, by the helper after the program has gone.
    void at_exit();

private:
    struct Guarded {
        HelperAnswer answer;
        bool not_ready = false; // and the handler did not ask for a retry
    };
    // A file of any size, read a window at a time (Mode::scan).
    int open_windowed(const std::string& path);
    // Has a helper carry out a request on the filesystem holding path;
    // while it does not answer, asks the critical-error handler whether to
    // try again (what for names it in the notice of a call let fail).
    // first, when given, is the answer of a first try made already (in a
    // run); it is taken, not copied (it may hold a whole file).
    Guarded guarded(const std::string& path, const std::vector<std::string>& request, const std::string& what,
                    HelperAnswer* first = nullptr);
    // The handler's answer after a not-ready call: true for a retry.
    bool retry_after_not_ready();
    void note(const std::string& text, bool left_out);
    void note_no_start(int error);
    std::string why(const HelperAnswer& a) const;
    void refresh_mounts();
    void start_survey(int first, int last);
    // The answer of a drive of the survey, waited for where it is due.
    StatfsAnswer take_survey_answer(int drive);
    bool survey_pending(int drive) const;
    // The labels of the survey's drives, asked in one run.
    void ask_labels(int from);
    // The labels asked in the survey's own run, after its free space.
    void take_run_labels(const std::vector<DriveQuery>& drives);
    std::vector<std::string> label_request(int drive) const;
    bool has_no_label(int drive) const;
    // The folders a search along PATH tries after dir, for the same name.
    std::vector<std::string> search_list(const std::string& dir, const std::string& name);
    std::string user_config_folder();
    HelperAnswer search_in(const std::string& dir, const std::string& name, bool hidden_too);
    int volume_label(int drive, std::string& found_name);
    std::string absolute(const std::string& path) const;
    // The path an argument names: ~ expanded, made absolute (empty: none).
    std::string argument_path(const std::string& argument) const;
    std::string resolve_program(const std::string& path);
    std::string kernel_own_path() const;
    // The listings of earlier runs, read once into the helper before the
    // first search along PATH.
    void read_kept_listings();

    DriveLetters letters_;
    int timeout_ms_ = 2000;
    long long table_read_ms_ = 0; // the start-up table, until the first survey takes it
    int current_ = 2;
    std::string cwd_; // the current drive's directory, where the program is "in" it
    long long last_query_ms_ = 0;
    // How each drive of the survey is answered: most in one run of the
    // helper that answers, one after the other; the drives after one that
    // is slow to answer, and the ones whose earlier query is still out,
    // all at once in the batch; those whose mount has a stuck helper alone.
    struct SurveyAsk {
        bool pending = false;
        bool answered = false; // answer holds it
        bool in_run = false;   // the run's next answer
        bool alone = false;    // a call of its own
        StatfsAnswer answer;
    };
    std::array<SurveyAsk, 27> asks_{};
    long long survey_started_ms_ = 0;
    unsigned survey_serial_ = 0;
    // The labels of a survey's drives, asked at the first one wanted.
    std::array<std::optional<HelperAnswer>, 27> labels_{};
    unsigned labels_serial_ = 0; // of the survey whose labels were asked
    long long labels_ms_ = 0;
    unsigned label_survey_ = 0; // of the last label asked
    int last_label_drive_ = 0;
    bool all_labels_ = false;
    struct SeenLabel {
        int drive = 0;
        unsigned serial = 0;
        long long ms = 0;
        std::string utf8;
    } seen_label_;
    // The PATH search in progress: the folders of its run, in order.
    std::vector<std::string> search_run_;
    unsigned search_id_ = 0;
    std::string search_name_;
    bool search_hidden_ = false;
    std::size_t search_next_ = 0;
    // The file of PATH listings kept across runs, and the folder of the
    // user's it lies in (empty: none is kept).
    std::string listings_file_, listings_base_;
    enum class Kept { unread, read, unused } listings_ = Kept::unread;
    CriticalErrorHandler handler_ = nullptr;
    int last_handler_answer_ = 0;
    SurveyBatch batch_;
    Guard guard_{&serve_packed};
    MemoryFiles files_;
    std::map<int, std::string> write_paths_; // handles of files open for appending
    std::set<std::string> dead_dirs_;       // folders that did not list in time
    std::string own_path_;
    std::array<Filesystem::Status, 27> last_status_{};
    std::array<StatfsAnswer, 27> last_answer_{};
    std::deque<Notice> notices_;
    std::set<std::string> said_;
    // Asked ahead by ask_ahead, at ahead_ms_.
    std::map<std::string, HelperAnswer> path_answers_;
    std::optional<std::pair<std::string, HelperAnswer>> entered_ahead_;
    long long ahead_ms_ = 0;
    // An answer asked ahead is used this long after.
    static constexpr long long kAheadMs = 1000;
    // The file a search has just found, read next in its run (which).
    std::optional<std::pair<std::string, unsigned>> read_next_;
    // The file a search found missing from its folder a moment ago.
    std::optional<std::pair<std::string, long long>> missed_;
    static constexpr long long kMissedMs = 100;
    // A cache that is slow to read is worth less than the listings it saves.
    static constexpr int kCacheMs = 100;

    static int serve_packed(const std::string& request, std::string& data);
};

// The whole text of a file of /proc.
std::string read_proc_file(const char* path);

// Parses VOLMETER_TIMEOUT (milliseconds, 100 to 3600000). false with a
// message when malformed or too short to work.
bool parse_timeout_setting(const char* value, int& ms, std::string& error);

} // namespace vm::host
