#!/usr/bin/env python3
"""The host program in a real terminal: tmux at 80 x 25.

Each scenario starts a private tmux server, runs the program in a shell in
its pane and drives it with send-keys. The probe build of the program
records the cell buffer at every key wait; the pane, as capture-pane shows
it, must equal that screen, characters and colours.

Exit code 77 means skipped (tmux missing).
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
# The VGA colours as the nearest fixed colours of a 256-colour terminal,
# in DOS order: black, blue, green, cyan, red, magenta, brown, light grey,
# dark grey, light blue ... white.
VGA_256 = [16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231]
NOTICE = "needs a terminal of at least 80 x 25"


class Failure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


class Session:
    def __init__(self, work, rows=25):
        self.work = work
        self.socket = "volmeter-e2e-%d" % os.getpid()
        conf = os.path.join(work, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g default-terminal tmux-256color\n"
                    "set -g status off\n"
                    "set -g escape-time 0\n"
                    "set -g history-limit 0\n")
        env = dict(os.environ)
        env["LANG"] = "C.UTF-8"
        env.pop("LC_ALL", None)
        env.pop("NO_COLOR", None)
        env.pop("TMUX", None)
        self.env = env
        self.tmux("-f", conf, "new-session", "-d", "-x", "80", "-y", str(rows), "-c", work,
                  "env PS1='$ ' sh")
        self.wait_for(lambda: "$" in self.text(), "the shell prompt")

    def tmux(self, *args, check_rc=True):
        r = subprocess.run(["tmux", "-u", "-L", self.socket] + list(args), env=self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        if check_rc and r.returncode != 0:
            raise Failure("tmux %s: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
        return r.stdout.decode("utf-8", errors="replace")

    def close(self):
        self.tmux("kill-server", check_rc=False)

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "0", *keys)

    def type_line(self, line):
        self.tmux("send-keys", "-t", "0", "-l", line)
        self.keys("Enter")

    def rows(self):
        out = self.tmux("capture-pane", "-p", "-t", "0")
        rows = out.split("\n")
        if out.endswith("\n"):
            rows = rows[:-1]
        rows = [r.rstrip(" ") for r in rows]
        # Blank rows at the bottom may be left out.
        return rows + [""] * (25 - len(rows))

    def text(self):
        return "\n".join(self.rows())

    def display(self, fmt):
        return self.tmux("display-message", "-p", "-t", "0", fmt).strip()

    def wait_for(self, cond, what, timeout=10.0):
        deadline = time.time() + timeout
        while True:
            if cond():
                return
            if time.time() > deadline:
                raise Failure("timed out waiting for %s; the pane shows:\n%s" % (what, self.text()))
            time.sleep(0.05)

    def colours(self):
        """Per cell of the pane: (fg, bg, blink) as colour numbers, -1 default."""
        out = self.tmux("capture-pane", "-p", "-e", "-N", "-t", "0")
        grid = []
        fg, bg, blink, bold, rev, ul = -1, -1, False, False, False, False
        for line in out.split("\n")[:25]:
            row = []
            i = 0
            while i < len(line):
                m = re.match(r"\x1b\[([0-9;]*)m", line[i:])
                if m:
                    params = [int(p) if p else 0 for p in m.group(1).split(";")]
                    k = 0
                    while k < len(params):
                        p = params[k]
                        if p == 0:
                            fg, bg, blink, bold, rev, ul = -1, -1, False, False, False, False
                        elif p == 1:
                            bold = True
                        elif p == 4:
                            ul = True
                        elif p == 7:
                            rev = True
                        elif p == 22:
                            bold = False
                        elif p == 24:
                            ul = False
                        elif p == 27:
                            rev = False
                        elif p == 5:
                            blink = True
                        elif p == 25:
                            blink = False
                        elif p in (38, 48) and k + 2 < len(params) and params[k + 1] == 5:
                            if p == 38:
                                fg = params[k + 2]
                            else:
                                bg = params[k + 2]
                            k += 2
                        elif 30 <= p <= 37:
                            fg = p - 30
                        elif 40 <= p <= 47:
                            bg = p - 40
                        elif 90 <= p <= 97:
                            fg = p - 90 + 8
                        elif 100 <= p <= 107:
                            bg = p - 100 + 8
                        elif p == 39:
                            fg = -1
                        elif p == 49:
                            bg = -1
                        k += 1
                    i += len(m.group(0))
                    continue
                row.append((fg, bg, blink, bold, rev, ul))
                i += 1
            grid.append(row)
        return grid


class Probe:
    """The screen the program means to show, as the probe recorded it."""

    def __init__(self, path):
        self.path = path

    def read(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                lines = f.read().split("\n")
        except (FileNotFoundError, UnicodeDecodeError):
            return None
        if len(lines) < 53 or not lines[0].startswith("screen ") or not lines[52].startswith("keys "):
            return None
        return {
            "count": int(lines[0].split()[1]),
            "keys": int(lines[52].split()[1]),
            "rows": [r.rstrip(" ") for r in lines[1:26]],
            "attrs": [bytes.fromhex(r) for r in lines[26:51]],
            "blink": lines[51].strip() == "blink 1",
        }

    def keys(self):
        s = self.read()
        return s["keys"] if s else 0


def diff(want, got):
    out = []
    for y in range(25):
        w = want[y] if y < len(want) else ""
        g = got[y] if y < len(got) else ""
        if w != g:
            out.append("row %d\n  want |%s|\n  got  |%s|" % (y + 1, w, g))
    return "\n".join(out)


class Run:
    """The program running in the session's shell."""

    def __init__(self, session, binary, args=(), extra_env=None):
        self.s = session
        work = session.work
        self.probe = Probe(os.path.join(work, "screen.txt"))
        if os.path.exists(self.probe.path):
            os.remove(self.probe.path)
        self.pidfile = os.path.join(work, "pid")
        if os.path.exists(self.pidfile):
            os.remove(self.pidfile)
        env = {"VOLMETER_PROBE_SCREEN": self.probe.path}
        # Two drives, so that the selection can move: the root and, where
        # there is one, the shared-memory tmpfs.
        drives = os.environ.get("VOLMETER_E2E_DRIVES") or ("C=/;D=/dev/shm" if os.path.isdir("/dev/shm") else "C=/")
        if drives:
            env["VOLMETER_DRIVES"] = drives
        env.update(extra_env or {})
        assigns = " ".join("%s='%s'" % kv for kv in env.items())
        session.type_line("clear; echo BEFORE; %s sh -c 'echo $$ > %s; exec %s %s'; echo EXIT=$?"
                          % (assigns, self.pidfile, binary, " ".join(args)))

    def pid(self):
        self.s.wait_for(lambda: os.path.exists(self.pidfile) and open(self.pidfile).read().strip(), "the pid")
        return int(open(self.pidfile).read().strip())

    def screen_shown(self, keys=0, timeout=10.0):
        """Waits until the pane shows the latest recorded screen, recorded
        once the program has read `keys` keys; returns it."""
        deadline = time.time() + timeout
        last_rows = None
        while True:
            shot = self.probe.read()
            if shot and shot["keys"] >= keys:
                last_rows = self.s.rows()
                if last_rows[:25] == shot["rows"]:
                    # The same once more: not a frame caught half written.
                    time.sleep(0.05)
                    again = self.probe.read()
                    if again and again["count"] == shot["count"] and self.s.rows()[:25] == shot["rows"]:
                        return shot
            if time.time() > deadline:
                if not shot:
                    raise Failure("the program recorded no screen; the pane shows:\n%s" % self.s.text())
                raise Failure("the pane is not the program's screen %d:\n%s"
                              % (shot["count"], diff(shot["rows"], last_rows or self.s.rows())))
            time.sleep(0.05)

    def press(self, *keys):
        before = self.probe.keys()
        for k in keys:
            self.s.keys(k)
            time.sleep(0.1)
        return self.screen_shown(keys=before + len(keys))

    def left(self):
        self.s.wait_for(lambda: any(r.startswith("EXIT=") for r in self.s.rows()), "the program to end")
        return [r for r in self.s.rows() if r.startswith("EXIT=")][0]


def terminal_given_back(s, run, exit_lines=("EXIT=0",)):
    got = run.left()
    check(got in exit_lines, "the program ended with %s, not %s" % (got, " or ".join(exit_lines)))
    check(s.display("#{alternate_on}") == "0", "the alternate screen is still on")
    check(s.display("#{cursor_flag}") == "1", "the cursor is still hidden")
    rows = s.rows()
    check(rows[0].startswith("$ clear") or "BEFORE" in rows, "the shell's lines are not back:\n" + s.text())
    check("BEFORE" in rows, "the shell's screen did not come back:\n" + s.text())
    box = set("═║╔╗╚╝╡╞─│")
    check(not any(c in box for r in rows for c in r), "the program's screen is still visible:\n" + s.text())
    # The modes come on a line of their own, marked, so that the typed
    # command (which names them too) is never taken for the answer.
    s.type_line("clear; echo MODES: $(stty -a | tr ' ' '\\n' | grep -E '^-?(icanon|echo|isig|icrnl|ixon)$')")
    s.wait_for(lambda: any(r.startswith("MODES:") for r in s.rows()), "stty")
    modes = [r for r in s.rows() if r.startswith("MODES:")][-1].split()[1:]
    for m in ("icanon", "echo", "isig", "icrnl"):
        check(m in modes, "terminal mode %s not restored: %s" % (m, " ".join(modes)))


def scenario_exit_restores(a, s):
    run = Run(s, a.probe)
    shot = run.screen_shown()
    check(s.display("#{alternate_on}") == "1", "the program does not use the alternate screen")
    check(any(r.strip() for r in shot["rows"]), "the program's screen is empty")
    s.keys("Escape")
    terminal_given_back(s, run)
    # The real program, too, with Enter.
    run = Run(s, a.volmeter)
    s.wait_for(lambda: s.display("#{alternate_on}") == "1", "the program's screen")
    time.sleep(0.5)
    s.keys("Enter")
    terminal_given_back(s, run)


def scenario_keys(a, s):
    run = Run(s, a.probe)
    first = run.screen_shown()
    screens = {"start": first}
    screens["down"] = run.press("Down")
    screens["right"] = run.press("Right")
    check(screens["right"]["rows"] != screens["down"]["rows"], "→ changed nothing on the screen")
    screens["f2"] = run.press("F2")
    check(screens["f2"]["rows"] != screens["right"]["rows"], "F2 opened nothing")
    # A new range: clear the field, type it, Enter.
    for k in ["End"] + ["BSpace"] * 6:
        s.keys(k)
    typed = run.press("C", "-", "C")
    check(any("C-C" in r for r in typed["rows"]), "the typed range is not on the screen:\n" + "\n".join(typed["rows"]))
    screens["range"] = run.press("Enter")
    check("(C-C)" in screens["range"]["rows"][0],
          "the title does not show the new range:\n" + screens["range"]["rows"][0])
    before_help = screens["range"]
    screens["help"] = run.press("F1")
    check(screens["help"]["rows"] != before_help["rows"], "F1 opened no help")
    screens["help_closed"] = run.press("Escape")
    check(screens["help_closed"]["rows"] == before_help["rows"], "Esc in help did not give back the screen:\n"
          + diff(before_help["rows"], screens["help_closed"]["rows"]))
    screens["store"] = run.press("F3")
    check(screens["store"]["rows"] != before_help["rows"], "F3 showed no confirmation")
    run.press("Escape")
    s.keys("Escape")
    terminal_given_back(s, run)


def scenario_colours(a, s):
    run = Run(s, a.probe)
    shot = run.screen_shown()
    grid = s.colours()
    wrong = []
    known = None
    for y in range(25):
        for x in range(80):
            attr = shot["attrs"][y][x]
            bg = (attr >> 4) & 7
            blink = False
            if attr & 0x80:
                if shot["blink"]:
                    blink = True
                else:
                    bg |= 8
            want = (VGA_256[attr & 15], VGA_256[bg], blink)
            got = grid[y][x][:3] if y < len(grid) and x < len(grid[y]) else None
            if got != want:
                wrong.append("cell %d,%d attribute %02X: want %s got %s" % (x + 1, y + 1, attr, want, got))
            if known is None and attr == 0x74:
                known = (x, y)
    check(not wrong, "%d cells in the wrong colours:\n%s" % (len(wrong), "\n".join(wrong[:10])))
    # A known cell: a key of the status line, red on light grey.
    check(known is not None, "no status-line key (attribute 74h) on the screen")
    check(grid[known[1]][known[0]][:2] == (124, 248), "the status-line key is not red on light grey")
    s.keys("Escape")
    terminal_given_back(s, run)


def scenario_monochrome(a, s):
    run = Run(s, a.probe, extra_env={"NO_COLOR": "1"})
    shot = run.screen_shown()
    grid = s.colours()
    wrong = []
    seen = set()
    for y in range(25):
        for x in range(80):
            attr = shot["attrs"][y][x]
            fg, bg = attr & 7, (attr >> 4) & 7
            if fg == 0 and bg == 0:
                continue  # shows nothing
            want = (-1, -1, bool(attr & 0x80) and shot["blink"], bool(attr & 8) and not (bg == 7 and fg == 7),
                    bg == 7, bg != 7 and fg == 1)
            seen.add(want[3:5])
            got = grid[y][x] if y < len(grid) and x < len(grid[y]) else None
            if got != want:
                wrong.append("cell %d,%d attribute %02X: want %s got %s" % (x + 1, y + 1, attr, want, got))
    check(not wrong, "%d cells look wrong:\n%s" % (len(wrong), "\n".join(wrong[:10])))
    check((False, True) in seen and (True, False) in seen, "no reverse or no bold text on the monochrome screen")
    s.keys("Escape")
    terminal_given_back(s, run)


def scenario_small_terminal(a, s):
    run = Run(s, a.probe)
    s.wait_for(lambda: NOTICE in s.text(), "the size notice")
    check(s.display("#{alternate_on}") == "1", "the notice is not on the program's screen")
    s.tmux("resize-window", "-t", "0", "-x", "80", "-y", "25")
    run.screen_shown()
    # Too small again, and back: the screen is drawn again from the cells.
    s.tmux("resize-window", "-t", "0", "-x", "70", "-y", "25")
    s.wait_for(lambda: NOTICE[:40] in s.text().replace("\n", ""), "the size notice again")
    s.tmux("resize-window", "-t", "0", "-x", "100", "-y", "30")
    shot = run.screen_shown()
    check(all(len(r) <= 80 for r in s.rows()), "a larger terminal shows the screen at its top left")
    check(shot is not None, "no screen")
    s.tmux("resize-window", "-t", "0", "-x", "80", "-y", "24")
    s.wait_for(lambda: NOTICE in s.text(), "the size notice")
    s.keys("Escape")
    terminal_given_back(s, run)


def scenario_signals(a, s):
    for how in ("C-c", "TERM", "HUP"):
        run = Run(s, a.probe)
        run.screen_shown()
        if how == "C-c":
            s.keys("C-c")
        else:
            os.kill(run.pid(), getattr(signal, "SIG" + how))
        try:
            terminal_given_back(s, run)
        except Failure as e:
            raise Failure("after %s: %s" % (how, e))
    # A crash; a sanitizer build is told to leave the signal to the program.
    run = Run(s, a.probe, extra_env={"ASAN_OPTIONS": "handle_segv=0"})
    run.screen_shown()
    os.kill(run.pid(), signal.SIGSEGV)
    # Killed by the signal (a sanitizer build aborts instead).
    terminal_given_back(s, run, exit_lines=("EXIT=139", "EXIT=134"))


def scenario_headless(a, work):
    for args in ([], ["/A"]):
        out = os.path.join(work, "out")
        with open(out, "wb") as o, open(os.devnull, "rb") as i:
            try:
                r = subprocess.run([a.volmeter] + args, stdin=i, stdout=o, stderr=subprocess.PIPE,
                                   cwd=work, timeout=60)
            except subprocess.TimeoutExpired:
                raise Failure("without a terminal the program waited")
        err = r.stderr.decode(errors="replace")
        if not args:
            # The screen has nowhere to go: say which options write for a file or a pipe.
            check(r.returncode == 2, "exit code %d without a terminal: %s" % (r.returncode, err))
            check("--json" in err and "--check" in err, "no hint on standard error: %r" % err)
        else:
            # /A says with exit code 1 that it could store nothing (no drives).
            allowed = (0, 1) if a.no_host_drives else (0,)
            check(r.returncode in allowed, "exit code %d: %s" % (r.returncode, err))
        check(os.path.getsize(out) == 0, "the program wrote %d bytes to a standard output that is no terminal"
              % os.path.getsize(out))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("scenario")
    p.add_argument("--volmeter", required=True)
    p.add_argument("--probe", required=True)
    p.add_argument("--no-host-drives", action="store_true")
    a = p.parse_args()
    try:
        if a.no_host_drives and a.scenario != "headless":
            print("SKIPPED: the host has no drives side yet, so the program stops at its first notice")
            return SKIP
        if a.scenario != "headless" and shutil.which("tmux") is None:
            print("SKIPPED: tmux is not installed; the terminal tests need it")
            return SKIP
        with tempfile.TemporaryDirectory() as work:
            # The program and its help file in a folder of their own, where
            # the screen store may be written.
            help_file = os.path.join(os.path.dirname(a.volmeter), "VOLMETER.HLP")
            if os.path.exists(help_file):
                shutil.copy(help_file, work)
            for name in ("volmeter", "probe"):
                src = getattr(a, name)
                dst = os.path.join(work, name)
                shutil.copy(src, dst)
                setattr(a, name, dst)
            if a.scenario == "headless":
                scenario_headless(a, work)
                print("ok")
                return 0
            s = Session(work, rows=24 if a.scenario == "small_terminal" else 25)
            try:
                globals()["scenario_" + a.scenario](a, s)
            finally:
                s.close()
    except Failure as e:
        print("FAILED:", e)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
