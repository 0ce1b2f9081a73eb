#!/usr/bin/env python3
"""The program in an 80 x 25 pseudo-terminal (xterm-256color, UTF-8):
bytes it writes for its first screen, the first key and a selection move
(Down, then Up), and
the processor time it uses during the 5-second first-key wait and during
10 idle seconds after it. Prints the figures; asserts nothing."""
import os
import pty
import select
import struct
import sys
import termios
import fcntl
import time

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime + stime


def drain(fd, quiet=0.3, limit=10.0):
    """Bytes read until the program has been quiet for `quiet` seconds."""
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


def main():
    binary = sys.argv[1]
    env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8")
    env.pop("NO_COLOR", None)
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(binary, [binary], env)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    os.kill(pid, 28)  # SIGWINCH: the size is set after the start
    start = time.time()
    first = drain(fd, quiet=0.5)
    t0 = time.time()
    c0 = cpu_seconds(pid)
    # The rest of the first-key wait: 5 seconds from the first screen.
    while time.time() < start + 5.0:
        drain(fd, quiet=max(0.01, start + 5.0 - time.time()), limit=5.0)
    c5 = cpu_seconds(pid)
    t5 = time.time()
    while time.time() < t5 + 10.0:
        drain(fd, quiet=max(0.01, t5 + 10.0 - time.time()), limit=10.0)
    c15 = cpu_seconds(pid)
    t15 = time.time()
    os.write(fd, b"\x1b[B")
    first_key = drain(fd)
    os.write(fd, b"\x1b[A")
    move = drain(fd)
    os.write(fd, b"\x1b")
    drain(fd, quiet=0.5)
    os.waitpid(pid, 0)
    print("first screen:            %7d bytes" % first)
    print("first key (Down):        %7d bytes" % first_key)
    print("selection move (Up):     %7d bytes" % move)
    print("CPU, first-key wait:     %7.3f s over %.1f s (start-up to first screen: %.3f s CPU)"
          % (c5 - c0, t5 - t0, c0))
    print("CPU, 10 idle seconds:    %7.3f s over %.1f s" % (c15 - c5, t15 - t5))
    print("(processor time is counted in clock ticks of %.3f s)" % (1 / TICK))


if __name__ == "__main__":
    main()
