// The drives, files, environment and processes side of the Windows host.
//
// Every call that may block on a drive runs on that drive's worker thread
// under the deadline (VOLMETER_TIMEOUT, 2000 ms by default): a drive that
// does not answer in time, or answers that it is not ready, raises the
// critical error, whose handler asks for a retry or lets the call fail.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/host_rules.h"
#include "base/platform.h"
#include "frame/options.h"
#include "host/windows/win_guard.h"

namespace vm::win {

class System {
public:
    // Reads VOLMETER_TIMEOUT; false with a message when it is malformed.
    bool init(std::string& error);
    int timeout_ms() const { return timeout_ms_; }
    // -t on the command line, after the settings were read.
    void set_timeout(int ms) { timeout_ms_ = ms; }
    Guard& guard() { return guard_; }

    // The drive holding an existing file or directory named on the command
    // line (0 none, -1 no letter holds it, -2 no answer).
    int path_drive(const std::string& argument);
    // What each argument of the command line names, asked as the options' reader asks.
    std::vector<PathAnswer> path_drives(const std::vector<std::string>& arguments);

    // --- drives ---
    int current_drive();
    int select_drive(int drive);
    int first_drive();
    void survey(const SurveyRequest& request, SurveyResult& out, const std::function<void(int)>& reading);

    // --- clock ---
    DateTime date_time();
    long long unix_time_ms();
    std::string host_name();

    // --- files ---
    Located locate_file(const std::vector<std::string>& folders, const std::string& pattern, Want want);
    int open_file(const std::string& path);
    long read_file(int handle, void* buffer, std::size_t size);
    long long seek_file(int handle, long long offset);
    long long file_size(int handle);
    int close_file(int handle);
    int append_files(const std::vector<FileAppend>& pieces);
    int replace_file(const std::string& path, const std::string& data);
    int make_directory(const std::string& path);
    // Where the store and the history go: the folder named, else the
    // program's folder when this user may write there, else
    // %LOCALAPPDATA%\volmeter.
    StateFolder state_folder(const std::string& named);

    // --- history ---
    int read_history(const HistoryRequest& request, std::vector<FilesystemHistory>& out);
    int history_at(const std::string& journal, const std::string& mount, std::vector<HistorySeries>& out);
    // Waits, up to the deadline, for the journal's lines a store left to
    // be taken into the database: for the program's end.
    void finish_history();

    // --- environment and processes ---
    std::string current_directory();
    bool environment(const std::string& name, std::string& value);
    std::string program_path();
    // Runs the companion in the current drive's root; -1 when it could not.
    int run_program(const std::string& path, const std::vector<std::string>& arguments);

    bool take_notice(Notice& out);
    void set_critical_error_handler(CriticalErrorHandler handler) { handler_ = handler; }

private:
    struct Open {
        std::intptr_t handle = -1;
        std::string path;
        long long position = 0;
    };
    // Runs job on the worker of path's drive; while it does not answer,
    // asks the critical-error handler whether to wait again. false when it
    // was let fail (what, when given, names it in the notice).
    bool guarded(const std::string& path, const std::function<void()>& job, const std::string& what);
    bool retry();
    void note(const std::string& text, bool left_out);
    std::string no_answer() const;
    static std::string join(const std::string& dir, const std::string& name);

    Guard guard_;
    int timeout_ms_ = 2000;
    CriticalErrorHandler handler_ = nullptr;
    int current_ = -1;     // current drive, 0 = A:; -1 until asked
    std::string cwd_;      // where the program is "in" a drive it entered
    std::map<int, Open> files_;
    int next_handle_ = 0;
    std::set<std::string> dead_folders_; // folders of a search that did not answer
    std::deque<Notice> notices_;
    std::set<std::string> said_;
    Guard::Ticket taking_; // the take after the last store, when one was started
};

} // namespace vm::win
