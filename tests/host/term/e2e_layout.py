#!/usr/bin/env python3
"""The screen on terminals of other sizes, in a real terminal (tmux): 80 x 24
shows everything but the 24th row, a wider terminal shows lines beside the
screen.

Exit code 77 means skipped (tmux missing).
"""
import os
import sys
import unicodedata

from tmux_harness import Failure, Run, check, main, terminal_given_back


def scenario_fits_24(a, s):
    run = Run(s, a.probe)
    first = run.screen_shown()
    rows = s.rows()
    # Every panel and the key hints; only the 24th row (the frame's bottom
    # with the name line) is left out, the status line is the last row.
    check(rows[23] == first["rows"][24], "the last row is not the status line:\n" + s.text())
    for text in ("VOLumes-METERing", "Total FREE", "Sort("):
        check(any(text in r for r in rows), "%r is not on the 80 x 24 screen:\n%s" % (text, s.text()))
    check(first["rows"][23] not in rows, "the 24th row is shown")
    # Windows stay usable: the range editor, help, the store's message.
    for key in ("F2", "F1", "F3"):
        opened = run.press(key)
        check(opened["rows"] != first["rows"], "%s opened nothing" % key)
        run.press("Escape")
    # Whole again at 25 rows, and back.
    s.resize(80, 25)
    run.screen_shown(keys=run.probe.keys())
    s.resize(80, 24)
    run.screen_shown(keys=run.probe.keys())
    s.keys("Escape")
    terminal_given_back(s, run)


def width(text):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


SIDE = ["C: /  ext4  /dev/sda1  SYSTEM",
        "D: /dev/shm  tmpfs  tmpfs",
        "E: /mnt/\x1b[2Jbad\x07  ext4  /dev/sdb1",
        "F: /mnt/\u4e2d\u6587/photos-of-a-long-summer  ext4  /dev/sdc1  \u5199\u771f"]
SHOWN = [SIDE[0], SIDE[1], "E: /mnt/?[2Jbad?  ext4  /dev/sdb1", SIDE[3]]


def cut(text, columns):
    out = ""
    for c in text:
        if width(out + c) > columns:
            break
        out += c
    return out


def side_shown(s, marked, cols):
    """The pane right of the screen shows the lines, cut to the columns
    there are, the marked one in reverse video across its width."""
    room = cols - 81
    rows = s.rows()
    grid = s.colours()
    for i, want in enumerate(SHOWN):
        got = rows[i][81:] if len(rows[i]) > 81 else ""
        if got != cut(want, room).rstrip(" "):
            return "row %d beside the screen: want |%s| got |%s|" % (i + 1, cut(want, room), got)
        # The grid counts cells; a wide character takes two.
        cells = grid[i][81:]
        reverse = [c[4] for c in cells]
        if i == marked and not (len(cells) >= room - 1 and all(reverse[:room - 1])):
            return "row %d is marked but not in reverse across its width" % (i + 1)
        if i != marked and any(reverse):
            return "row %d is in reverse but not marked" % (i + 1)
    if any(r[80:].strip() for r in rows[len(SHOWN):]):
        return "text beside the screen below the lines:\n" + s.text()
    return None


def scenario_wide(a, s):
    lines_file = os.path.join(s.work, "side.txt")
    with open(lines_file, "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in SIDE))
    run = Run(s, a.probe, extra_env={"VOLMETER_PROBE_SIDE": lines_file})
    run.screen_shown()

    def side_ok(marked, cols):
        problem = [None]

        def good():
            problem[0] = side_shown(s, marked, cols)
            return problem[0] is None

        try:
            s.wait_for(good, "the lines beside the screen", timeout=5)
        except Failure:
            raise Failure("%s\n%s" % (problem[0], s.text()))

    side_ok(0, 140)
    check(all(len(r[:80]) <= 80 for r in s.rows()), "the screen is not at the left")
    run.press("Down")
    side_ok(1, 140)
    # Narrower: cut by display width; at 81 columns there is no room.
    s.resize(100, 30)
    run.screen_shown(keys=run.probe.keys())
    side_ok(1, 100)
    s.resize(81, 25)
    run.screen_shown(keys=run.probe.keys())
    check(all(len(r) <= 80 for r in s.rows()), "text beside the screen without room for it:\n" + s.text())
    s.resize(140, 30)
    run.screen_shown(keys=run.probe.keys())
    side_ok(1, 140)
    run.press("Up")
    side_ok(2, 140)
    s.keys("Escape")
    terminal_given_back(s, run)


SCENARIOS = {name[len("scenario_"):]: f for name, f in globals().items() if name.startswith("scenario_")}


def session_for(name):
    return {"rows": 24} if name == "fits_24" else {"cols": 140, "rows": 30}


if __name__ == "__main__":
    sys.exit(main(SCENARIOS, session_for))
