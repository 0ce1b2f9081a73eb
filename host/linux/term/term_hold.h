// The terminal as the program holds it, in a form that signal handlers can
// use: what gives it back (to the shell, at a crash or an exit signal, for
// a stop) and what takes it again. Everything here but hold_terminal and
// defer_write is async-signal-safe.
#pragma once

#include <cstddef>
#include <string_view>
#include <termios.h>

namespace vm::host {

struct TerminalHold {
    int out_fd = 1;
    int modes_fd = -1;         // the terminal whose modes are set; -1 for none
    termios shell_modes{};     // as the program found them
    termios program_modes{};   // raw, as the program runs
    int out_flags = -1;        // file status flags found at start; -1 unknown
    int in_fd = -1;
    int in_flags = -1;
    std::string_view leave;    // bytes that give the screen back
    std::string_view enter;    // bytes that take it again
};

// The terminal is the program's from now on, as described (the texts are
// copied).
void hold_terminal(const TerminalHold& hold);
bool terminal_held();

// Gives the terminal back if it is held: the leave bytes, the shell's
// modes, the file status flags found at start. Never blocks for long on a
// terminal that does not read.
void restore_terminal();

// Puts back the file status flags found at start (a child may have left
// O_NONBLOCK on the terminal).
void restore_status_flags();

// Whether this process group owns the terminal (not running in the
// background of a shell).
bool in_foreground();

// A stop as the terminal's suspend key makes it: the terminal given back,
// the whole process group stopped; once continued, the terminal taken
// again when the program is in the foreground (otherwise later, see
// signal_flags.given_back). Returns after the program was continued.
void stop_for_job_control();
// Takes the terminal again after a stop that left the program in the
// background; ordinary code, once in the foreground.
void take_terminal_again();

// Bytes written to the terminal after ms unless settled first, so that a
// screen shows while a call keeps the program waiting, and only then.
void defer_write(std::string_view bytes, int ms);
enum class Deferred { none, written, cut }; // cut: written in part only
// Ends a deferred write and says how far it went.
Deferred settle_deferred_write();

} // namespace vm::host
