// Helper processes: filesystem calls that cannot hang the program.
//
// Each call that touches a filesystem is carried out by a helper process
// under a deadline. A thread stuck in the kernel would keep the whole
// process from ever being reaped; a helper process is given up instead.
// Every wait here also watches the signal pipe, so that an exit signal
// ends the program at once.
#pragma once

#include <sys/types.h>

#include <functional>

#include "host/linux/term/term_signals.h"

namespace vm::host {

// Whether an errno means the device is there but not answering, as a
// drive without a diskette was: EIO, ENOTCONN, ESTALE, ETIMEDOUT, ...
bool errno_means_not_ready(int error);

// Milliseconds of a monotonic clock.
long long monotonic_ms();

// Called when a wait finds no answer at once (the terminal then shows what
// the screen says while the wait lasts).
void set_guard_wait_hook(std::function<void()> hook);

// The terminal's side of every wait below: on_input is called when fd is
// readable, when a signal woke the wait (a stop, a continue, a resize) and
// now and then while it asks for that. It takes the keys (Ctrl+Z stops the
// program at once), brings the screen up to date and says what to watch
// next. fd -1: no keys to watch.
void set_guard_input(int fd, std::function<WaitWatch()> on_input);

// Waits until fd is readable or the deadline passes: false on the
// deadline. An exit signal that comes meanwhile ends the program.
bool wait_readable(int fd, long long deadline_ms);

// Starts a helper process that runs body(fd), fd its end of a socket pair.
// The helper is out of the terminal's process group, has default signal
// handling, the standard streams on /dev/null and no other descriptor; it
// ends through _exit whatever body does. 0 with pid and the caller's end
// in fd, else an errno value.
//
// fork() is only safe from a single-threaded process (another thread may
// hold a lock the child then needs): this is checked, and refused with
// EDEADLK otherwise. Signals are blocked around the fork so that no handler
// of the program runs in the child.
int start_helper(const std::function<void(int fd)>& body, pid_t& pid, int& fd);

// Ends a helper that is no longer needed: killed, and reaped as soon as
// it has gone (at once, or by the SIGCHLD handler).
void end_helper(pid_t pid);
// Gives up on a child that may be stuck in the kernel (need not die at
// once): it is killed and reaped whenever it has gone.
void give_up_child(pid_t pid);
// Reaps a helper whose answers have ended (it is leaving by itself).
void reap_helper(pid_t pid);
// Kills a helper that is still at work and waits until until_ms for it
// to go: true when it went. A wait on a FUSE server or a soft mount gives
// way to SIGKILL at once; one in uninterruptible sleep does not.
bool kill_and_wait(pid_t pid, long long until_ms);
// Helper processes of this program that have not been reaped yet.
int live_helper_count();

} // namespace vm::host
