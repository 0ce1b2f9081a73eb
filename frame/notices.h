// What the program passed over or left out by itself, said once: in a
// message box on the screen, or on standard error when nobody watches.
#pragma once

#include <string>
#include <vector>

namespace vm {

struct NoticeState {
    std::vector<std::string> lines; // UTF-8, not yet said
    bool left_out = false;          // something the run would have used is missing
    bool no_keyboard = false;       // the critical-error prompt found no keyboard
    int fail_answers = 0;           // calls the critical-error handler let fail
};

extern NoticeState notice_state;
void reset_notices();

// A line of the core's own; left_out as for a notice of the system.
void add_notice(const std::string& utf8, bool left_out);
// Whether nobody can answer a prompt: a batch store (/A), or no keyboard.
bool unattended();
// Shows what is new in a message box that goes after a while.
void show_notices();
// Every line not yet said on standard error; true when anything was left
// out in this run.
bool report_notices();

} // namespace vm
