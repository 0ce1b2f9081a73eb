#!/usr/bin/env python3
"""The program in a pseudo-terminal (xterm-256color, UTF-8): the bytes it
writes for its first screen at 80 x 24, 80 x 25 and 140 x 30, for the first
key (Down, which ends the start-up wait), for a selection move (Up) and
for leaving (Esc); then, at 80 x 25, the processor time it uses during the
5-second first-key wait and during 10 idle seconds after it. Prints the
figures; asserts nothing.

With --drives N the same bytes with N tmpfs drives of different sizes and
fillings, named by VOLMETER_DRIVES, mounted in a private mount namespace
(root only; without it the figures say why they are missing).

usage: pty_bench.py VOLMETER [--no-idle] [--drives N]
"""
import fcntl
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

TICK = os.sysconf("SC_CLK_TCK")
SIZES = [(80, 24), (80, 25), (140, 30)]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime + stime


def drain(fd, quiet=0.3, limit=10.0):
    """Bytes read until the program has been quiet for `quiet` seconds (or
    has closed the terminal)."""
    total = 0
    deadline = time.time() + limit
    while time.time() < deadline:
        r, _, _ = select.select([fd], [], [], quiet)
        if not r:
            break
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        total += len(data)
    return total


def start(binary, cols, rows):
    """The program on a new terminal of the given size, set before it
    starts; its pid and the terminal's master side."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8")
    env.pop("NO_COLOR", None)
    env.pop("LC_ALL", None)
    pid = os.fork()
    if pid == 0:
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        os.closerange(3, 256)
        os.execve(binary, [binary], env)
    os.close(slave)
    return pid, master


def screens(binary, cols, rows):
    pid, fd = start(binary, cols, rows)
    first = drain(fd, quiet=0.5)
    os.write(fd, b"\x1b[B")
    first_key = drain(fd)
    os.write(fd, b"\x1b[A")
    move = drain(fd)
    os.write(fd, b"\x1b")
    leave = drain(fd, quiet=1.0)
    os.waitpid(pid, 0)
    os.close(fd)
    return first, first_key, move, leave


def idle(binary):
    pid, fd = start(binary, 80, 25)
    begun = time.time()
    drain(fd, quiet=0.5)
    t0 = time.time()
    c0 = cpu_seconds(pid)
    # The rest of the first-key wait: 5 seconds from the first screen.
    while time.time() < begun + 5.0:
        drain(fd, quiet=max(0.01, begun + 5.0 - time.time()), limit=5.0)
    c5 = cpu_seconds(pid)
    t5 = time.time()
    while time.time() < t5 + 10.0:
        drain(fd, quiet=max(0.01, t5 + 10.0 - time.time()), limit=10.0)
    c15 = cpu_seconds(pid)
    t15 = time.time()
    os.write(fd, b"\x1b")
    drain(fd, quiet=0.5)
    os.waitpid(pid, 0)
    os.close(fd)
    print("CPU, first-key wait:     %7.3f s over %.1f s (start-up to first screen: %.3f s CPU)"
          % (c5 - c0, t5 - t0, c0))
    print("CPU, 10 idle seconds:    %7.3f s over %.1f s" % (c15 - c5, t15 - t5))
    print("(processor time is counted in clock ticks of %.3f s)" % (1 / TICK))


def report(binary, tag=""):
    for cols, rows in SIZES:
        first, first_key, move, leave = screens(binary, cols, rows)
        print("%3d x %2d%s: first screen %6d bytes, first key (Down) %5d, selection move (Up) %5d, leaving (Esc) %4d"
              % (cols, rows, tag, first, first_key, move, leave))


def with_drives(binary, count):
    """The byte figures with count tmpfs drives, run again inside a private
    mount namespace that holds them."""
    if os.environ.get("VOLMETER_BENCH_MOUNTS") is None:
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            print("%d drives: not measured (needs root and unshare for tmpfs mounts)" % count)
            return
        done = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, os.path.abspath(__file__),
                               binary, "--no-idle", "--drives", str(count)],
                              env=dict(os.environ, VOLMETER_BENCH_MOUNTS="1"))
        if done.returncode != 0:
            print("%d drives: not measured (the private mount namespace failed)" % count)
        return
    base = tempfile.mkdtemp(prefix="vmbench-drives-")
    spec = []
    try:
        for k in range(count):
            letter = chr(ord("C") + k)
            path = os.path.join(base, letter)
            os.mkdir(path)
            size_mb = 16 + 24 * k
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % size_mb, "vmbench", path], check=True)
            # Fillings from empty to nearly full, so the bars differ.
            used_mb = size_mb * ((k * 37) % 95) // 100
            with open(os.path.join(path, "fill"), "wb") as f:
                for _ in range(used_mb):
                    f.write(b"\0" * (1 << 20))
            spec.append("%s=%s" % (letter, path))
        os.environ["VOLMETER_DRIVES"] = ";".join(spec)
        report(binary, ", %d drives" % count)
    finally:
        for k in range(count):
            subprocess.run(["umount", os.path.join(base, chr(ord("C") + k))], stderr=subprocess.DEVNULL)
        shutil.rmtree(base, ignore_errors=True)


def main():
    binary = sys.argv[1]
    drives = int(sys.argv[sys.argv.index("--drives") + 1]) if "--drives" in sys.argv else 0
    if os.environ.get("VOLMETER_BENCH_MOUNTS") is not None:
        with_drives(binary, drives)
        return
    report(binary)
    if drives:
        with_drives(binary, drives)
    if "--no-idle" not in sys.argv:
        idle(binary)


if __name__ == "__main__":
    main()
