// Signals of the terminal side: the ones that end the program, resizing,
// stopping and continuing, and the crashes after which the terminal must
// still be given back.
//
// Handlers set flags and wake the waits through a pipe; the waits then act
// in ordinary code. Only what must happen at once (a crash, a stop, a
// second interrupt while the program is busy) is done in the handler, with
// async-signal-safe calls alone.
#pragma once

#include <signal.h>

#include <csignal>
#include <cstdint>

namespace vm::host {

struct SignalFlags {
    volatile std::sig_atomic_t exit_signal = 0; // SIGINT, SIGTERM, SIGHUP or SIGQUIT to act on
    volatile std::sig_atomic_t resized = 0;
    volatile std::sig_atomic_t continued = 0;  // back from a stop: the screen is drawn whole
    volatile std::sig_atomic_t given_back = 0; // a stop gave the terminal back and it is not taken again yet
    volatile std::sig_atomic_t stops = 0;      // counts stops, so that a write cut by one is dropped
    volatile std::sig_atomic_t waiting = 0;    // inside a key wait: the wait acts on exit_signal
    volatile std::sig_atomic_t suspended = 0;  // a child owns the terminal and its interrupt keys
};

extern SignalFlags signal_flags;

// The exit signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) that came and is
// still to be acted on; 0 when none. Every wait of the program polls the
// wake pipe below and then asks this.
int pending_exit_signal();
// Gives the terminal back and ends the program with 128 + sig at once,
// from any wait (a key wait, a guarded filesystem call) or a handler.
[[noreturn]] void end_for_signal(int sig);
// Called by end_for_signal before the program ends (async-signal-safe
// only): the helpers are sent SIGKILL.
void set_signal_exit_hook(void (*hook)());

// Installs the handlers once (with an alternate stack for the crash
// handlers, so that a stack overflow still gives the terminal back); the
// wake pipe's read end for poll().
void install_signal_handlers();
int signal_wake_fd();
void drain_signal_wake();
// Async-signal-safe: makes the wake pipe readable.
void wake_waits();

// What a wait for something else (a drive) watches of the terminal beside
// the signals: its keys; a look now and then (in the background after a
// stop, where the keys are the shell's and no signal says when the program
// is in the foreground again); or the signals alone.
enum class WaitWatch { keys, now_and_then, signals };
// How often the background is looked out of.
constexpr int kBackgroundLookMs = 200;

// sigaction(2) for the program's own handlers: a helper process gives back
// to the default only the signals set through here (resetting them all
// would cost every helper a call per signal).
int set_signal_action(int sig, const struct sigaction* action, struct sigaction* previous);
// The signals set through set_signal_action, bit n for signal n.
std::uint64_t program_signal_set();

// The signals whose handlers touch the terminal, to block while it is
// being given back or taken again.
void terminal_signal_set(sigset_t& set);

} // namespace vm::host
