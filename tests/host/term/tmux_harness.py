"""The host program in a real terminal: a private tmux server, a shell in
its pane, the program driven with send-keys and read with capture-pane.

The probe build of the program records the cell buffer at every key wait;
the pane must equal that screen (on a terminal of 24 rows without its 24th
row, on a wider one in its first 80 columns).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
NOTICE = "needs a terminal of at least 80 x 24"


class Failure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


class Session:
    made = 0

    def __init__(self, work, rows=25, cols=80, shell="sh"):
        self.work = work
        self.height = rows
        self.width = cols
        # A server of each session's own: one still ending must not take
        # the next session's first command.
        Session.made += 1
        self.socket = "volmeter-e2e-%d-%d" % (os.getpid(), Session.made)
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
        command = {"sh": "env PS1='$ ' sh",
                   "dash": "env PS1='$ ' dash -i",
                   "bash": "env PS1='$ ' bash --norc --noprofile -i"}[shell]
        self.tmux("-f", conf, "new-session", "-d", "-x", str(cols), "-y", str(rows), "-c", work, command)
        self.wait_for(lambda: "$" in self.text(), "the shell prompt")

    def tmux(self, *args, check_rc=True):
        r = subprocess.run(["tmux", "-u", "-L", self.socket] + list(args), env=self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        if check_rc and r.returncode != 0:
            raise Failure("tmux %s: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
        return r.stdout.decode("utf-8", errors="replace")

    def close(self):
        self.tmux("kill-server", check_rc=False)

    def resize(self, cols, rows):
        self.width, self.height = cols, rows
        self.tmux("resize-window", "-t", "0", "-x", str(cols), "-y", str(rows))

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
        return rows + [""] * (max(self.height, 25) - len(rows))

    def screen_rows(self):
        """The pane as the 25 rows of the program's screen: the first 80
        columns; on 24 rows the 24th screen row is not shown."""
        rows = [r[:80].rstrip(" ") for r in self.rows()]
        if self.height == 24:
            return rows[:23] + [None] + [rows[23]]
        return rows[:25]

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

    def wait_line(self, prefix, what, timeout=10.0):
        """The last pane row that begins with prefix, once there is one."""
        found = []

        def seen():
            found[:] = [r for r in self.rows() if r.startswith(prefix)]
            return bool(found)

        self.wait_for(seen, what, timeout)
        return found[-1]

    def colours(self):
        """Per cell of the pane: (fg, bg, blink, bold, reverse, underline),
        colours as numbers, -1 for the default."""
        out = self.tmux("capture-pane", "-p", "-e", "-N", "-t", "0")
        grid = []
        fg, bg, blink, bold, rev, ul = -1, -1, False, False, False, False
        for line in out.split("\n")[:self.height]:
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
                        elif p in (1, 4, 5, 7, 22, 24, 25, 27):
                            on = p < 20
                            q = p if on else p - 20
                            if q == 1 or q == 2:
                                bold = on
                            elif q == 4:
                                ul = on
                            elif q == 5:
                                blink = on
                            elif q == 7:
                                rev = on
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
            "output": lines[53].split()[1] if len(lines) > 53 and lines[53].startswith("output ") else None,
            "ascii": [r.rstrip(" ") for r in lines[54:79]],
        }

    def keys(self):
        s = self.read()
        return s["keys"] if s else 0


def diff(want, got):
    out = []
    for y in range(25):
        w = want[y] if y < len(want) else ""
        g = got[y] if y < len(got) else ""
        if g is not None and w != g:
            out.append("row %d\n  want |%s|\n  got  |%s|" % (y + 1, w, g))
    return "\n".join(out)


def same_screen(want, got):
    return all(g is None or w == g for w, g in zip(want, got))


class Run:
    """The program running in the session's shell. As a job (job=True) it
    is the shell's command alone, so that the shell's job control sees it;
    its exit code comes from the `fg` that brings it back."""

    def __init__(self, session, binary, args=(), extra_env=None, job=False, background=False):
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
        trailer = " &" if background else "" if job else "; echo EXIT=$?"
        session.type_line("clear; echo BEFORE; %s sh -c 'echo $$ > %s; exec %s %s'%s"
                          % (assigns, self.pidfile, binary, " ".join(args), trailer))

    def pid(self):
        self.s.wait_for(lambda: os.path.exists(self.pidfile) and open(self.pidfile).read().strip(), "the pid")
        return int(open(self.pidfile).read().strip())

    def screen_shown(self, keys=0, timeout=10.0, after=0, rows="rows"):
        """Waits until the pane shows the latest recorded screen, recorded
        once the program has read `keys` keys (and later than screen
        `after`), in its UTF-8 glyphs or (rows="ascii") its ASCII ones;
        returns it."""
        deadline = time.time() + timeout
        last_rows = None
        while True:
            shot = self.probe.read()
            if shot and shot["keys"] >= keys and shot["count"] > after:
                last_rows = self.s.screen_rows()
                if same_screen(shot[rows], last_rows):
                    # The same once more: not a frame caught half written.
                    time.sleep(0.05)
                    again = self.probe.read()
                    if again and again["count"] == shot["count"] and same_screen(shot[rows], self.s.screen_rows()):
                        return shot
            if time.time() > deadline:
                if not shot:
                    raise Failure("the program recorded no screen; the pane shows:\n%s" % self.s.text())
                raise Failure("the pane is not the program's screen %d:\n%s"
                              % (shot["count"], diff(shot[rows], last_rows or self.s.screen_rows())))
            time.sleep(0.05)

    def press(self, *keys, rows="rows"):
        before = self.probe.keys()
        for k in keys:
            self.s.keys(k)
            time.sleep(0.1)
        return self.screen_shown(keys=before + len(keys), rows=rows)

    def left(self):
        return self.s.wait_line("EXIT=", "the program to end")


def shell_modes(s):
    """The terminal's modes as the shell sees them now."""
    # On a line of their own, marked anew each time, so that neither the
    # typed command (which names them too) nor an earlier answer is taken
    # for the answer.
    shell_modes.asked = getattr(shell_modes, "asked", 0) + 1
    mark = "MODES%d:" % shell_modes.asked
    s.type_line("clear; echo " + mark + " $(stty -a | tr ' ' '\\n' | grep -E '^-?(icanon|echo|isig|icrnl|ixon)$')"
                " $(python3 -c 'import fcntl,os; print(\"nonblock\" if fcntl.fcntl(0, fcntl.F_GETFL) & os.O_NONBLOCK"
                " else \"blocking\")')")
    return s.wait_line(mark, "stty").split()[1:]


def shell_has_terminal(s, what):
    """The shell's screen, cursor and modes are back."""
    check(s.display("#{alternate_on}") == "0", "%s: the alternate screen is still on" % what)
    check(s.display("#{cursor_flag}") == "1", "%s: the cursor is still hidden" % what)
    box = set("═║╔╗╚╝╡╞─│")
    rows = s.rows()
    check(not any(c in box for r in rows for c in r), "%s: the program's screen is still visible:\n%s" % (what, s.text()))
    modes = shell_modes(s)
    for m in ("icanon", "echo", "isig", "icrnl", "blocking"):
        check(m in modes, "%s: terminal mode %s not restored: %s" % (what, m, " ".join(modes)))


def terminal_given_back(s, run, exit_lines=("EXIT=0",), shell_line="BEFORE"):
    """The program ended as expected, and the shell's screen (with the line
    it showed before) is back."""
    got = run.left()
    check(got in exit_lines, "the program ended with %s, not %s" % (got, " or ".join(exit_lines)))
    check(shell_line in s.rows(), "the shell's screen did not come back:\n" + s.text())
    shell_has_terminal(s, "after the end")


class WorkFolder:
    """A temporary folder, removed once the program's helper is done with
    it: the history takes a store's lines just after the program has
    answered, and may still be writing when the program has ended."""

    def __enter__(self):
        self.path = tempfile.mkdtemp()
        return self.path

    def __exit__(self, *exc):
        for _ in range(100):
            try:
                shutil.rmtree(self.path)
                return False
            except FileNotFoundError:
                return False
            except OSError:
                time.sleep(0.02)
        shutil.rmtree(self.path, ignore_errors=True)
        return False


def main(scenarios, session_for):
    """Runs the scenario named on the command line: scenarios maps names to
    functions of (args, session); session_for(name, work) makes the
    session (None for a scenario without one, whose function gets work)."""
    import argparse
    p = argparse.ArgumentParser()
    p.add_argument("scenario", choices=sorted(scenarios))
    p.add_argument("--volmeter", required=True)
    p.add_argument("--probe", required=True)
    a = p.parse_args()
    try:
        with WorkFolder() as work:
            # The program and its help file in a folder of their own, where
            # the screen store may be written.
            help_file = os.path.join(os.path.dirname(a.volmeter), "VOLMETER.HLP")
            if os.path.exists(help_file):
                shutil.copy(help_file, work)
            for name in ("volmeter", "probe"):
                dst = os.path.join(work, name)
                shutil.copy(getattr(a, name), dst)
                setattr(a, name, dst)
            needs = session_for(a.scenario)
            if needs is None:
                scenarios[a.scenario](a, work)
                print("ok")
                return 0
            if shutil.which("tmux") is None:
                print("SKIPPED: tmux is not installed; the terminal tests need it")
                return SKIP
            shell = needs.get("shell", "sh")
            if shutil.which(shell) is None:
                print("SKIPPED: %s is not installed; this scenario runs under it" % shell)
                return SKIP
            s = Session(work, **needs)
            try:
                scenarios[a.scenario](a, s)
            finally:
                s.close()
    except Failure as e:
        print("FAILED:", e)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit("a library of the terminal scenarios; run e2e_tmux.py or e2e_jobs.py")
