#!/usr/bin/env python3
"""Time from starting the program in a tmux window until the window shows
its first complete screen, for one or more builds, runs interleaved.

Each start is watched with capture-pane for a while; the screen it settles
on is the complete one, and the time is that of the first capture showing
it (captures come every few milliseconds, which bounds the resolution).
Prints medians; asserts nothing.

usage: first_screen.py [--runs N] [--size COLSxROWS] VOLMETER [VOLMETER ...]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WATCH_SECONDS = 1.2


def measure(base, env, binary):
    """Milliseconds to the first complete screen of one start, or None."""
    subprocess.run(base + ["kill-window", "-t", "b:p"], stderr=subprocess.DEVNULL, env=env)
    t0 = time.monotonic()
    if subprocess.run(base + ["new-window", "-d", "-t", "b:", "-n", "p", binary], env=env).returncode != 0:
        return None
    samples = []
    while time.monotonic() - t0 < WATCH_SECONDS:
        shot = subprocess.run(base + ["capture-pane", "-p", "-t", "b:p"], capture_output=True, text=True,
                              env=env).stdout
        samples.append((time.monotonic() - t0, shot))
    subprocess.run(base + ["send-keys", "-t", "b:p", "Escape"], env=env)
    for _ in range(100):
        names = subprocess.run(base + ["list-windows", "-t", "b", "-F", "#{window_name}"], capture_output=True,
                               text=True, env=env).stdout.split()
        if "p" not in names:
            break
        time.sleep(0.01)
    final = samples[-1][1]
    if "VOLumes-METERing" not in final:
        return None
    first = len(samples) - 1
    while first > 0 and samples[first - 1][1] == final:
        first -= 1
    return samples[first][0] * 1000.0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--runs", type=int, default=15)
    p.add_argument("--size", default="80x25")
    p.add_argument("binaries", nargs="+")
    a = p.parse_args()
    if shutil.which("tmux") is None:
        print("time to the first complete screen in tmux: not measured (tmux missing)")
        return 0
    cols, rows = a.size.split("x")
    env = dict(os.environ, LANG="C.UTF-8")
    env.pop("TMUX", None)
    sock = os.path.join(tempfile.mkdtemp(prefix="vmbench-"), "tmux")
    base = ["tmux", "-S", sock]
    conf = sock + ".conf"
    with open(conf, "w") as f:
        f.write("set -g default-terminal tmux-256color\nset -g status off\nset -g escape-time 0\n")
    subprocess.run(base + ["-f", conf, "new-session", "-d", "-s", "b", "-x", cols, "-y", rows, "sleep 3600"],
                   check=True, env=env)
    times = {b: [] for b in a.binaries}
    try:
        for _ in range(a.runs):
            for b in a.binaries:
                t = measure(base, env, os.path.abspath(b))
                if t is not None:
                    times[b].append(t)
    finally:
        subprocess.run(base + ["kill-server"], stderr=subprocess.DEVNULL, env=env)
        shutil.rmtree(os.path.dirname(sock), ignore_errors=True)
    for b in a.binaries:
        t = times[b]
        if not t:
            print("time to the first complete screen in tmux (%s): %s: not measured" % (a.size, b))
            continue
        print("time to the first complete screen in tmux (%s): %.1f ms median (%.1f to %.1f) of %d starts: %s"
              % (a.size, statistics.median(t), min(t), max(t), len(t), b))
    return 0


if __name__ == "__main__":
    sys.exit(main())
