// Signals of the terminal side: the ones that end the program, resizing,
// continuing after a stop, and the crashes after which the terminal must
// still be given back.
//
// Handlers only set flags and wake the key wait through a pipe; the wait
// then acts in ordinary code. Only what must happen at once (a crash, a
// second interrupt while the program is busy) is done in the handler, with
// async-signal-safe calls alone.
#pragma once

#include <csignal>
#include <string_view>
#include <termios.h>

namespace vm::host {

struct SignalFlags {
    volatile std::sig_atomic_t exit_signal = 0; // SIGINT, SIGTERM, SIGHUP or SIGQUIT to act on
    volatile std::sig_atomic_t resized = 0;
    volatile std::sig_atomic_t continued = 0;
    volatile std::sig_atomic_t waiting = 0;   // inside a key wait: the wait acts on exit_signal
    volatile std::sig_atomic_t suspended = 0; // a child owns the terminal and its interrupt keys
};

extern SignalFlags signal_flags;

// The exit signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) that came and is
// still to be acted on; 0 when none. Every wait of the program polls the
// wake pipe below and then asks this.
int pending_exit_signal();
// Gives the terminal back and ends the program with 128 + sig at once,
// from any wait (a key wait, a guarded filesystem call).
[[noreturn]] void end_for_signal(int sig);

// Installs the handlers once; the wake pipe's read end for poll().
void install_signal_handlers();
int signal_wake_fd();
void drain_signal_wake();

// What a crash or an emergency exit writes to give the terminal back, and
// the modes it puts back; set when the terminal is taken, cleared when it
// is given back.
void set_emergency_restore(int fd, int modes_fd, const termios* modes, std::string_view bytes);
void clear_emergency_restore();
// Async-signal-safe.
void emergency_restore();

} // namespace vm::host
