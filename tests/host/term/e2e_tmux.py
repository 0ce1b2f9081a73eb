#!/usr/bin/env python3
"""The host program in a real terminal (tmux): leaving, keys, colours, runs
written as repeats and erases, the terminal's size, signals, and no
terminal at all.

Each scenario starts a private tmux server, runs the program in a shell in
its pane and drives it with send-keys; the pane, as capture-pane shows it,
must equal the screen the probe build recorded, characters and colours.

Exit code 77 means skipped (tmux missing).
"""
import os
import re
import signal
import subprocess
import sys
import time

from tmux_harness import (NOTICE, Failure, Run, Session, check, diff, main, same_screen, shell_has_terminal,
                          terminal_given_back)

# The VGA colours as the nearest fixed colours of a 256-colour terminal,
# in DOS order: black, blue, green, cyan, red, magenta, brown, light grey,
# dark grey, light blue ... white.
VGA_256 = [16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231]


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


def char_at(shot, x, y):
    row = shot["rows"][y]
    return row[x] if x < len(row) else " "


def what_shows(cell, ch):
    """(fg, bg, blink, bold, reverse, underline) as far as a cell with this
    character shows them: a blank no foreground, a full block no
    background (None where it does not show)."""
    fg, bg, blink, bold, rev, ul = cell
    if ch in " \u00a0" and not rev and not ul:
        fg, blink, bold = None, None, None
    if ch == "\u2588" and not rev:
        bg = None
    return (fg, bg, blink, bold, rev, ul)


def wrong_colours(shot, grid):
    """The cells of the pane not in the colours of the recorded screen, and
    where a status-line key (attribute 74h) is."""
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
            ch = char_at(shot, x, y)
            want = what_shows((VGA_256[attr & 15], VGA_256[bg], blink, False, False, False), ch)[:3]
            got = what_shows(grid[y][x], ch)[:3] if y < len(grid) and x < len(grid[y]) else None
            if got != want:
                wrong.append("cell %d,%d attribute %02X: want %s got %s" % (x + 1, y + 1, attr, want, got))
            if known is None and attr == 0x74:
                known = (x, y)
    return wrong, known


def scenario_colours(a, s):
    run = Run(s, a.probe)
    shot = run.screen_shown()
    grid = s.colours()
    wrong, known = wrong_colours(shot, grid)
    check(not wrong, "%d cells in the wrong colours:\n%s" % (len(wrong), "\n".join(wrong[:10])))
    # A known cell: a key of the status line, red on light grey.
    check(known is not None, "no status-line key (attribute 74h) on the screen")
    check(grid[known[1]][known[0]][:2] == (124, 248), "the status-line key is not red on light grey")
    s.keys("Escape")
    terminal_given_back(s, run)


def scenario_repeats(a, s):
    """Entries with rep (xterm's) and with ech and bce but no rep (rxvt's):
    runs of one glyph go as the glyph and a repeat, or blanks as an erase,
    and the pane still shows the screen, characters and colours. tmux
    before 3.5 repeats only ASCII characters, so the program runs in the C
    locale, in ASCII, where it repeats."""
    cases = [("xterm-256color", {"LC_ALL": "C"}, "ascii", rb"[ -~]\x1b\[[0-9]+b", "character repeated (REP)"),
             ("rxvt-unicode-256color", {}, "rows", rb"\x1b\[[0-9]+X", "blanks erased (ECH)")]
    for term, env, rows, sequence, what in cases:
        sent = os.path.join(s.work, "sent")
        s.tmux("pipe-pane", "-O", "-t", "0", "cat > '%s'" % sent)
        run = Run(s, a.probe, extra_env=dict(env, TERM=term))
        shot = run.screen_shown(rows=rows)
        for key in (None, "Down"):
            if key:
                before = shot
                shot = run.press(key, rows=rows)
                check(shot[rows] != before[rows], "%s: %s changed nothing on the screen" % (term, key))
            wrong, _ = wrong_colours(shot, s.colours())
            check(not wrong, "%s: %d cells in the wrong colours:\n%s" % (term, len(wrong), "\n".join(wrong[:10])))
        s.keys("Escape")
        terminal_given_back(s, run)
        s.tmux("pipe-pane", "-t", "0")
        with open(sent, "rb") as f:
            check(re.search(sequence, f.read()), "%s: no %s in what the program wrote" % (term, what))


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
            ch = char_at(shot, x, y)
            want = what_shows(want, ch)
            got = what_shows(grid[y][x], ch) if y < len(grid) and x < len(grid[y]) else None
            if got != want:
                wrong.append("cell %d,%d attribute %02X: want %s got %s" % (x + 1, y + 1, attr, want, got))
    check(not wrong, "%d cells look wrong:\n%s" % (len(wrong), "\n".join(wrong[:10])))
    check((False, True) in seen and (True, False) in seen, "no reverse or no bold text on the monochrome screen")
    s.keys("Escape")
    terminal_given_back(s, run)


def scenario_small_terminal(a, s):
    # 80 x 24 runs the program; smaller shows the notice, its whole text
    # wrapped into the width there is.
    s.resize(80, 23)
    run = Run(s, a.probe)
    s.wait_for(lambda: NOTICE in s.text(), "the size notice")
    check(s.display("#{alternate_on}") == "1", "the notice is not on the program's screen")
    s.resize(80, 25)
    run.screen_shown()
    def words():
        return " ".join(r.strip() for r in s.rows() if r.strip())

    for cols, rows in ((70, 25), (30, 12), (12, 40)):
        s.resize(cols, rows)
        s.wait_for(lambda: "(this one is %d x %d)" % (cols, rows) in words(), "the notice at %d x %d" % (cols, rows))
        check(words().startswith("VOLMETER needs a terminal of at least 80 x 24 characters (this one is %d x %d)"
                               % (cols, rows)) and words().endswith("press Esc to leave."),
              "the notice at %d x %d is not whole:\n%s" % (cols, rows, s.text()))
        check(all(len(r) <= cols for r in s.rows()), "the notice is wider than the terminal")
    # Larger: the screen at the top left, drawn again from the cells.
    s.resize(100, 30)
    run.screen_shown()
    check(all(r == "" for r in s.rows()[25:]), "rows below the screen are not blank:\n" + s.text())
    s.resize(80, 23)
    s.wait_for(lambda: NOTICE in s.text(), "the size notice")
    s.keys("Escape")
    terminal_given_back(s, run)


def scenario_signals(a, s):
    # Every exit signal, from the keyboard or from outside, ends the
    # program at once with 128 + its number and the terminal restored.
    for how, code in (("C-c", 130), ("C-\\", 131), ("TERM", 143), ("HUP", 129), ("QUIT", 131), ("INT", 130)):
        run = Run(s, a.probe)
        run.screen_shown()
        if how.startswith("C-"):
            s.keys(how)
        else:
            os.kill(run.pid(), getattr(signal, "SIG" + how))
        try:
            terminal_given_back(s, run, exit_lines=("EXIT=%d" % code,))
        except Failure as e:
            raise Failure("after %s: %s" % (how, e))
    # Crashes, a stack overflow among them (its handler needs a stack of
    # its own); a sanitizer build is told to leave the signal to the
    # program, and aborts rather than dies of it.
    for fault in ("none", "stack"):
        run = Run(s, a.probe, extra_env={"ASAN_OPTIONS": "handle_segv=0:detect_leaks=0", "VOLMETER_PROBE_FAULT": fault})
        if fault == "none":
            run.screen_shown()
            os.kill(run.pid(), signal.SIGSEGV)
        try:
            terminal_given_back(s, run, exit_lines=("EXIT=139", "EXIT=134"))
        except Failure as e:
            raise Failure("after a crash (%s): %s" % ("stack overflow" if fault == "stack" else "SIGSEGV", e))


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
        check(r.returncode == 0, "exit code %d without a terminal: %s" % (r.returncode, err))
        text = open(out, "rb").read().decode(errors="replace")
        if not args:
            # The screen has nowhere to go: a table, as df gives one, and no escape sequence.
            check(text.startswith("Drive Mounted on"), "no table on standard output: %r" % text[:200])
            check("\x1b" not in text, "terminal sequences in the table: %r" % text[:200])
        else:
            check(text == "", "the program wrote %d bytes to a standard output that is no terminal" % len(text))


SCENARIOS = {name[len("scenario_"):]: f for name, f in globals().items() if name.startswith("scenario_")}


def session_for(name):
    if name == "headless":
        return None
    return {"rows": 23} if name == "small_terminal" else {}


if __name__ == "__main__":
    sys.exit(main(SCENARIOS, session_for))
