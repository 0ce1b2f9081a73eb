#!/usr/bin/env python3
"""The program under a shell's job control, in a real terminal (tmux):
Ctrl+Z and fg under bash, SIGTSTP from outside under dash, a stop while the
companion owns the terminal, and a companion that leaves the terminal
non-blocking.

Exit code 77 means skipped (tmux or the shell missing).
"""
import os
import signal
import sys
import time

from tmux_harness import Run, check, main, shell_has_terminal, terminal_given_back


def stopped(s, what):
    """The shell reports the job stopped and has its terminal back."""
    s.wait_for(lambda: any("Stopped" in r for r in s.rows()), "the shell to report the job stopped (%s)" % what)
    shell_has_terminal(s, what)


def scenario_suspend_bash(a, s):
    run = Run(s, a.probe, job=True)
    first = run.screen_shown()
    # Down and Ctrl+Z in one go: the key before the stop is not lost.
    s.keys("Down", "C-z")
    stopped(s, "after Ctrl+Z")
    s.type_line("fg; echo EXIT=$?")
    # Drawn whole on return (the alternate screen comes back empty), with
    # the selection moved by the Down typed before the stop.
    s.wait_for(lambda: s.display("#{alternate_on}") == "1", "the program's screen after fg")
    shot = run.probe.read()
    check(shot["keys"] == 1, "the Down typed just before Ctrl+Z was lost: the program read %d keys" % shot["keys"])
    moved = run.screen_shown(keys=1)
    check(moved["rows"] != first["rows"], "Down did not move the selection")
    # Continued in the background, it leaves the terminal to the shell
    # (setting its modes from there would stop it again), and takes it
    # once in the foreground.
    s.keys("C-z")
    stopped(s, "after Ctrl+Z")
    s.type_line("clear; bg")
    time.sleep(0.3)
    s.type_line("echo ALIVE-$((6 * 7))")
    s.wait_line("ALIVE-42", "the shell to answer beside the program in the background")
    shell_has_terminal(s, "with the program in the background")
    s.type_line("fg; echo EXIT=$?")
    run.screen_shown(keys=1)
    # Again, and this time the stopped program is ended by the shell.
    s.keys("C-z")
    stopped(s, "after a second Ctrl+Z")
    s.type_line("clear; kill %1; sleep 0.5; jobs; echo JOBS-DONE")
    s.wait_line("JOBS-DONE", "the shell to end the job")
    check(any("Exit 143" in r or "Terminated" in r for r in s.rows()),
          "the stopped program did not end with SIGTERM:\n" + s.text())
    shell_has_terminal(s, "after kill %1")


def scenario_background_start(a, s):
    # Started in the background, it stops before it touches the terminal;
    # killed there, it ends at once (with 128 + 15) and leaves the shell's
    # terminal as it was.
    run = Run(s, a.probe, job=True, background=True)
    run.pid()
    time.sleep(0.3)
    s.type_line("jobs")
    s.wait_for(lambda: any("Stopped" in r for r in s.rows()), "the job to stop for the terminal", timeout=5)
    s.type_line("clear; kill %1; sleep 0.5; jobs; echo JOBS-DONE")
    s.wait_line("JOBS-DONE", "the shell to end the job")
    check(any("Exit 143" in r for r in s.rows()), "the program killed in the background did not end with 143:\n"
          + s.text())
    shell_has_terminal(s, "after the kill")


def scenario_suspend_dash(a, s):
    run = Run(s, a.probe, job=True)
    run.screen_shown()
    os.kill(run.pid(), signal.SIGTSTP)
    stopped(s, "after SIGTSTP")
    s.type_line("echo ALIVE-$((6 * 7))")
    s.wait_line("ALIVE-42", "the shell to answer")
    shot = run.probe.read()
    s.type_line("fg; echo EXIT=$?")
    run.screen_shown(after=shot["count"] - 1)
    run.press("Down")
    s.keys("Escape")
    terminal_given_back(s, run, shell_line="ALIVE-42")


def companion(a, s, script):
    """A companion program for F4, found along PATH by the configuration."""
    bin_dir = os.path.join(s.work, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    path = os.path.join(bin_dir, "vmcomp")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + script)
    os.chmod(path, 0o755)
    with open(os.path.join(bin_dir, "VOLMETER.CFG"), "w") as f:
        f.write("2001=vmcomp\r\n")
    return {"PATH": bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin")}


def scenario_companion_stop(a, s):
    out = os.path.join(s.work, "companion.out")
    env = companion(a, s, "echo COMPANION-RUNS; read answer; echo \"$answer\" > %s\n" % out)
    run = Run(s, a.probe, extra_env=env, job=True)
    shot = run.screen_shown()
    time.sleep(0.3)
    s.keys("F4")
    s.wait_line("COMPANION-RUNS", "the companion")
    # Ctrl+Z while the companion owns the terminal stops the whole job.
    s.keys("C-z")
    stopped(s, "after Ctrl+Z in the companion")
    s.type_line("fg; echo EXIT=$?")
    time.sleep(0.3)
    s.type_line("hello")
    run.screen_shown(after=shot["count"])
    check(open(out).read().strip() == "hello", "the companion did not go on")
    s.keys("Escape")
    terminal_given_back(s, run, shell_line="$ fg; echo EXIT=$?")


def scenario_companion_nonblock(a, s):
    # A companion that leaves the terminal non-blocking: the screens after
    # it are whole, and the shell gets a blocking terminal back.
    env = companion(a, s, "python3 -c 'import fcntl, os; fcntl.fcntl(1, fcntl.F_SETFL,"
                    " fcntl.fcntl(1, fcntl.F_GETFL) | os.O_NONBLOCK)'\n")
    run = Run(s, a.probe, extra_env=env)
    shot = run.screen_shown()
    time.sleep(0.3)
    s.keys("F4")
    back = run.screen_shown(after=shot["count"])
    check(back["output"] == "blocking", "the terminal is still non-blocking after the companion")
    run.press("Down")
    run.press("Up")
    s.keys("Escape")
    terminal_given_back(s, run)


SCENARIOS = {name[len("scenario_"):]: f for name, f in globals().items() if name.startswith("scenario_")}


def session_for(name):
    # dash, unlike bash, leaves the terminal's status flags as it finds them.
    return {"shell": "dash"} if name in ("suspend_dash", "companion_nonblock") else {"shell": "bash"}


if __name__ == "__main__":
    sys.exit(main(SCENARIOS, session_for))
