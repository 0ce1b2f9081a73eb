#!/usr/bin/env python3
"""The screen's manners in a real terminal (tmux), one row of a table per
case: the first key, readable windows, units and percentages as df gives
them, the forecast's day, a new terminal size, the companion, the range
editor, a range without a drive, the help viewer, Ctrl+L, read-only mounts
and filesystems without blocks.

Each row runs the program afresh in the pane and says ok, SKIPPED (with
the reason) or FAILED (with what the pane showed); the scenario fails when
any row does. Rows that need filesystems of their own (ext4 with a root
reserve, a read-only tmpfs) mount them in a private mount namespace, and
skip where the machine refuses one.

Exit code 77 means skipped (tmux missing).
"""
import ctypes
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import time

from tmux_harness import Failure, Run, check, main, terminal_given_back

# Mounts of our own are made in a mount namespace of this process, which the
# tmux server it starts then shares.
NAMESPACE = {"ok": False, "why": "not tried"}


def enter_namespace():
    if os.geteuid() != 0:
        NAMESPACE["why"] = "needs root for a private mount namespace"
        return
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x00020000) != 0:  # CLONE_NEWNS
        NAMESPACE["why"] = "unshare(CLONE_NEWNS): " + os.strerror(ctypes.get_errno())
        return
    r = subprocess.run(["mount", "--make-rprivate", "/"], capture_output=True, text=True)
    if r.returncode != 0:
        NAMESPACE["why"] = "mount --make-rprivate /: " + r.stderr.strip()
        return
    NAMESPACE["ok"] = True


class Skip(Exception):
    pass


def need_namespace():
    if not NAMESPACE["ok"]:
        raise Skip(NAMESPACE["why"])


def sh(command):
    r = subprocess.run(command, shell=True, capture_output=True, text=True)
    if r.returncode != 0:
        raise Failure("%s: %s" % (command, r.stderr.strip()))
    return r.stdout


def mount_ext4(work, name, size_mb, reserve_percent, fill_mb):
    """An ext4 image with a root reserve and a file of fill_mb megabytes."""
    need_namespace()
    image = os.path.join(work, name + ".img")
    point = os.path.join(work, name)
    os.makedirs(point, exist_ok=True)
    sh("truncate -s %dM %s && mkfs.ext4 -q -F -m %d %s" % (size_mb, image, reserve_percent, image))
    sh("mount -o loop %s %s" % (image, point))
    if fill_mb:
        sh("dd if=/dev/urandom of=%s/fill bs=1M count=%d status=none && sync" % (point, fill_mb))
    return point


def mount_tmpfs(work, name, options):
    need_namespace()
    point = os.path.join(work, name)
    os.makedirs(point, exist_ok=True)
    sh("mount -t tmpfs -o %s none %s" % (options, point))
    return point


def unmount(point):
    subprocess.run(["umount", "-l", point], capture_output=True)


def df(path):
    """df's Size, Used, Avail in bytes and its Use% for a path."""
    out = sh("df -B1 --output=size,used,avail,pcent %s" % path).split("\n")[1].split()
    return int(out[0]), int(out[1]), int(out[2]), int(out[3].rstrip("%"))


UNIT = r"(B|kB|MB|GB|TB|PB|EB)"
UNITS = {"B": 1, "kB": 1e3, "MB": 1e6, "GB": 1e9, "TB": 1e12, "PB": 1e15, "EB": 1e18}


def figure(text):
    """A panel's figure "1,234 kB" as (bytes, unit)."""
    m = re.fullmatch(r"([\d,]+) " + UNIT, text.strip())
    check(m, "not a figure with its unit: %r" % text)
    return int(m.group(1).replace(",", "")) * UNITS[m.group(2)], m.group(2)


def entry(rows, letter):
    """The drive list's 22 columns of a drive."""
    for r in rows[3:16]:
        for start in (33, 56):
            e = r[start:start + 22]
            if e.startswith(letter):
                return e
    raise Failure("no entry of %s: in the drive list:\n%s" % (letter, "\n".join(rows)))


def detail(rows):
    """The detail panel: its letter, percentages and the four figures."""
    top, bottom = rows[21], rows[22]
    m = re.search(r"DRIVE (\w) .*UTILIZED \(\s*(\d+)%\).*FREE \(\s*(\d+)%\)", top)
    check(m, "no detail panel:\n" + top)
    fields = [f.strip() for f in bottom.split("╞╡")[1:]]
    fields[-1] = fields[-1].split("╞")[0].strip()
    return {"letter": m.group(1), "used%": int(m.group(2)), "free%": int(m.group(3)),
            "figures": [figure(f) for f in fields]}


def text_of(shot):
    return "\n".join(shot["rows"])


def xterm_rgb(index):
    if index < 16:
        raise Failure("colour %d is one of the terminal's own" % index)
    if index >= 232:
        v = 8 + 10 * (index - 232)
        return (v, v, v)
    levels = [0, 95, 135, 175, 215, 255]
    i = index - 16
    return (levels[i // 36], levels[i // 6 % 6], levels[i % 6])


def contrast(a, b):
    def lum(rgb):
        def lin(c):
            c /= 255.0
            return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
        r, g, b_ = (lin(c) for c in rgb)
        return 0.2126 * r + 0.7152 * g + 0.0722 * b_
    la, lb = lum(a) + 0.05, lum(b) + 0.05
    return max(la, lb) / min(la, lb)


def sample_log(work, rec, growth, days=10):
    """A sample log beside the program: the drive of the record rec filling
    by growth bytes a day (the same filesystem: its mount point, device and
    UUID), with what is free now."""
    mount, size, avail_now = rec["mount"], rec["size"], rec["avail"]
    now = datetime.datetime.now(datetime.timezone.utc)
    lines = []
    for d in range(days, 0, -1):
        t = (now - datetime.timedelta(days=d)).strftime("%Y-%m-%dT%H:%M:%SZ")
        avail = avail_now + int(growth * d)
        # The reserve as it is now: the fit follows df's used (size - free).
        line = {"time": t, "letter": "C", "mount": mount, "device": rec.get("device", ""), "status": "ok",
                "size": size, "free": avail + rec["free"] - rec["avail"], "avail": avail}
        if "uuid" in rec:
            line["uuid"] = rec["uuid"]
        lines.append(json.dumps(line))
    with open(os.path.join(work, "VOLMETER.jsonl"), "w") as f:
        f.write("\n".join(lines) + "\n")


def json_record(a, drives, letter):
    env = dict(os.environ, VOLMETER_DRIVES=drives)
    out = subprocess.run([a.volmeter, "--json"], capture_output=True, text=True, env=env, cwd=os.path.dirname(a.volmeter))
    for r in json.loads(out.stdout)["drives"]:
        if r["letter"] == letter:
            return r
    raise Failure("no record of %s: in %s" % (letter, out.stdout))


ROWS = []


def row(name):
    def add(f):
        ROWS.append((name, f))
        return f
    return add


def quit(s, run):
    s.keys("Escape")
    terminal_given_back(s, run)


@row("F6 as the first key, the notice of a missing help file in front, and after F5")
def f6_first_key(a, s):
    help_file = os.path.join(s.work, "VOLMETER.HLP")
    away = help_file + ".away"
    if os.path.exists(help_file):
        os.rename(help_file, away)
    try:
        run = Run(s, a.probe)
        shot = run.screen_shown()
        check("Help WILL NOT be available" in text_of(shot), "no notice in front:\n" + text_of(shot))
        shot = run.press("F6")
        check("History of DRIVE" in text_of(shot), "F6 as the first key opened nothing:\n" + text_of(shot))
        run.press("Escape")
        run.press("F5")
        shot = run.press("F6")
        check("History of DRIVE" in text_of(shot), "F6 after F5 opened nothing:\n" + text_of(shot))
        run.press("Escape")
        quit(s, run)
    finally:
        if os.path.exists(away):
            os.rename(away, help_file)


@row("every window reads at 4.5:1 or better on xterm-256color")
def windows_read(a, s):
    rec = json_record(a, "C=/", "C")
    sample_log(os.path.dirname(a.probe), rec, 1e6)
    run = Run(s, a.probe, extra_env={"VOLMETER_DRIVES": "C=/"})
    main_shot = run.screen_shown()
    worst = []
    for key, what in (("F6", "history"), ("F1", "help"), ("F2", "range editor"), ("F3", "store message")):
        shot = run.press(key)
        grid = s.colours()
        cells = 0
        for y in range(24):
            for x in range(80):
                ch = shot["rows"][y][x] if x < len(shot["rows"][y]) else " "
                old = main_shot["rows"][y][x] if x < len(main_shot["rows"][y]) else " "
                attr = shot["attrs"][y][x]
                # The window's own cells with something to read; the shadow
                # and what lies under it are black behind.
                if ch == " " or (ch == old and attr == main_shot["attrs"][y][x]) or (attr >> 4) & 7 == 0:
                    continue
                fg, bg = grid[y][x][0], grid[y][x][1]
                ratio = contrast(xterm_rgb(fg), xterm_rgb(bg))
                cells += 1
                if ratio < 4.5:
                    worst.append("%s: %r at %d,%d is %d on %d, %.2f:1" % (what, ch, x + 1, y + 1, fg, bg, ratio))
        check(cells > 20, "%s: no window to measure" % what)
        run.press("Escape")
    check(not worst, "%d cells below 4.5:1, such as\n%s" % (len(worst), "\n".join(worst[:6])))
    quit(s, run)
    os.remove(os.path.join(os.path.dirname(a.probe), "VOLMETER.jsonl"))


@row("units: no heading names one, every figure carries its own, one unit per panel")
def units(a, s):
    rec = json_record(a, "C=/", "C")
    sample_log(os.path.dirname(a.probe), rec, 14899140)
    run = Run(s, a.probe, extra_env={"VOLMETER_DRIVES": "C=/"})
    rows = run.screen_shown()["rows"]
    for y in (1, 2):
        check(not re.search(r"Mb|Kb|Bytes", rows[y]), "a heading names a unit: " + rows[y])
    e = entry(rows, "C")
    for part in (e[1:5], e[5:12], e[15:22]):
        check(part[-1] in "kMGTPE", "a list figure without its unit letter: %r in %r" % (part, e))
    box = [re.search(r"= ([\d,]+ \w+)", rows[y]) for y in (16, 17, 18)]
    check(all(box) and "Bytes" not in "".join(rows[16:19]), "the totals box:\n" + "\n".join(rows[16:19]))
    box_units = {figure(m.group(1))[1] for m in box}
    check(len(box_units) == 1, "the totals box speaks %s" % sorted(box_units))
    d = detail(rows)
    check(len({u for _, u in d["figures"]}) == 1, "the detail panel speaks several units: %s" % rows[22])
    shot = run.press("F6")
    t = text_of(shot)
    labels = re.findall(r"([\d.]+ " + UNIT + r")┤", t)
    check(len(labels) == 2 and labels[0][1] == labels[1][1], "the F6 axis: %s\n%s" % (labels, t))
    check(re.search(r"Growth per day  \+[\d.]+ " + UNIT, t), "the growth without its unit:\n" + t)
    run.press("Escape")
    quit(s, run)
    os.remove(os.path.join(os.path.dirname(a.probe), "VOLMETER.jsonl"))


@row("figures as df counts them: Used, Avail, Use% and the root reserve of an ext4 with 5 % kept")
def figures_as_df(a, s):
    point = mount_ext4(s.work, "reserve", 64, 5, 20)
    try:
        size, used, avail, pcent = df(point)
        run = Run(s, a.probe, extra_env={"VOLMETER_DRIVES": "C=" + point})
        rows = run.screen_shown()["rows"]
        d = detail(rows)
        (cap_b, unit), (used_b, _), (res_b, _), (free_b, _) = d["figures"]
        half = UNITS[unit] / 2
        for what, shown, want in (("capacity", cap_b, size), ("in use", used_b, used), ("free", free_b, avail),
                                  ("reserve", res_b, size - used - avail)):
            check(abs(shown - want) <= half, "%s: the panel shows %d, df %d\n%s" % (what, shown, want, rows[22]))
        check(res_b > 0, "no reserve shown: " + rows[22])
        check(d["used%"] == pcent, "the panel's %d %% is not df's %d %%" % (d["used%"], pcent))
        check(int(entry(rows, "C")[12:15]) == pcent, "the list's percentage is not df's %d %%" % pcent)
        env = dict(os.environ, VOLMETER_DRIVES="C=" + point)
        out = subprocess.run([a.volmeter, "--check"], capture_output=True, text=True, env=env).stdout
        check(" %d%% " % pcent in out, "--check says %s, df %d %%" % (out.strip(), pcent))
        quit(s, run)
    finally:
        unmount(point)


@row("the forecast's date is the day the drive fills")
def forecast_day(a, s):
    point, drives = "/", "C=/"
    if NAMESPACE["ok"]:
        point = mount_tmpfs(s.work, "filling", "size=64m")
        sh("dd if=/dev/zero of=%s/data bs=1M count=40 status=none" % point)  # what has grown so far
        drives = "C=" + point
    try:
        rec = json_record(a, drives, "C")
        # Full in 16 days and a part of one, the part chosen so that the
        # rounded number of days and the day the time falls on differ, at
        # least half an hour from either edge.
        now = datetime.datetime.now()
        today = now.replace(hour=0, minute=0, second=0, microsecond=0)
        part = next(p / 100 for p in range(5, 96)
                    if round(16 + p / 100) != ((now + datetime.timedelta(days=16 + p / 100)) - today).days
                    and abs(((now.hour * 60 + now.minute) / 1440 + p / 100) % 1 - 0.5) < 0.47)
        sample_log(os.path.dirname(a.probe), rec, rec["avail"] / (16 + part))
        run = Run(s, a.probe, extra_env={"VOLMETER_DRIVES": drives})
        run.screen_shown()
        shot = run.press("F6")
        m = re.search(r"full in about (\d+) days \((\d{4}-\d\d-\d\d)\)", text_of(shot))
        check(m, "no forecast:\n" + text_of(shot))
        days = json_record(a, drives, "C")["full_in_days"]
        want = (datetime.datetime.now() + datetime.timedelta(days=days)).strftime("%Y-%m-%d")
        check(m.group(2) == want, "full in %.2f days shows %s, the drive fills on %s" % (days, m.group(2), want))
        run.press("Escape")
        quit(s, run)
        os.remove(os.path.join(os.path.dirname(a.probe), "VOLMETER.jsonl"))
    finally:
        if point != "/":
            unmount(point)


@row("the side lines laid out again after a resize, without a key")
def resize(a, s):
    run = Run(s, a.probe)
    run.screen_shown()
    # A key first: the wait for the first key ends by itself after a while.
    keys = run.press("Down")["keys"]
    s.resize(130, 25)
    s.wait_for(lambda: any(len(r) > 82 for r in s.rows()[:2]), "the side lines at 130 columns", timeout=5)
    check(run.probe.keys() == keys, "a key was read")
    s.resize(80, 25)
    run.screen_shown(keys=keys)
    quit(s, run)


@row("the default companion is ncdu -x when it is on PATH")
def companion_ncdu(a, s):
    bin_dir = os.path.join(s.work, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    ran = os.path.join(s.work, "ncdu-ran")
    with open(os.path.join(bin_dir, "ncdu"), "w") as f:
        f.write("#!/bin/sh\necho \"$(pwd) $*\" > %s\n" % ran)
    os.chmod(os.path.join(bin_dir, "ncdu"), 0o755)
    run = Run(s, a.probe, extra_env={"PATH": bin_dir + ":/usr/bin:/bin", "VOLMETER_DRIVES": "C=/"})
    shot = run.screen_shown()
    check("F4►ncdu│" in shot["rows"][24], "the hint: " + shot["rows"][24])
    s.keys("F4")
    s.wait_for(lambda: os.path.exists(ran), "ncdu to run", timeout=5)
    with open(ran) as f:
        check(f.read().strip() == "/ -x", "ncdu ran as %r" % open(ran).read())
    run.screen_shown(keys=run.probe.keys())
    quit(s, run)


@row("without ncdu on PATH, F4 says how to set key 2001 and the hint names ncdu")
def companion_missing(a, s):
    # A PATH with nothing but the shell the pane starts the program with.
    tools = os.path.join(s.work, "only-sh")
    os.makedirs(tools, exist_ok=True)
    if not os.path.exists(os.path.join(tools, "sh")):
        os.symlink(shutil.which("sh"), os.path.join(tools, "sh"))
    run = Run(s, a.probe, extra_env={"PATH": tools})
    shot = run.screen_shown()
    check("F4►ncdu│" in shot["rows"][24], "the hint: " + shot["rows"][24])
    shot = run.press("F4")
    t = text_of(shot)
    check("ncdu not present" in t and "Key 2001 in VOLMETER.CFG" in t, "the message:\n" + t)
    run.press("Space")
    quit(s, run)


@row("the F2 window says what to type, nothing of diskettes")
def range_text(a, s):
    run = Run(s, a.probe)
    run.screen_shown()
    t = text_of(run.press("F2"))
    check("Type the letters of the range" in t and "diskette" not in t, "the range window:\n" + t)
    run.press("Escape")
    quit(s, run)


def no_drive_shown(rows):
    t = "\n".join(rows)
    check("no drive in this range" in t and "DRIVE x" not in t, "the detail panel:\n" + t)
    for y in (16, 17, 18):
        check(not re.search(r"= [\d,]", rows[y]), "a figure in the totals box: " + rows[y])
    check(not re.search(r"\d", "".join(r[1:5] for r in rows[1:21])), "figures on the bar chart's axis:\n" + t)


@row("a range with no drive: volmeter Q, and F2 with xyz, show no figures")
def no_drive(a, s):
    run = Run(s, a.probe, args=["Q"])
    no_drive_shown(run.screen_shown()["rows"])
    quit(s, run)
    run = Run(s, a.probe)
    run.screen_shown()
    run.press("F2")
    for k in ["End"] + ["BSpace"] * 4 + ["x", "y", "z"]:
        s.keys(k)
        time.sleep(0.05)
    before = run.probe.keys()
    s.keys("Enter")
    s.wait_for(lambda: "no drive in this range" in s.text(), "the range of no drive", timeout=5)
    no_drive_shown(run.screen_shown(keys=before + 1)["rows"])
    quit(s, run)


@row("the help viewer: z and g beep and stay; every topic's window from row 2")
def help_viewer(a, s):
    sent = os.path.join(s.work, "sent")
    s.tmux("pipe-pane", "-O", "-t", "0", "cat > '%s'" % sent)
    try:
        run = Run(s, a.probe)
        run.screen_shown()
        run.press("F1")
        shot = run.press("F1")  # from the main screen's topic to the index
        check("Help Page 0" in shot["rows"][1], "the index:\n" + text_of(shot))
        for key in ("z", "g"):
            bells = open(sent, "rb").read().count(b"\x07")
            shot = run.press(key)
            check("Help Page 0" in shot["rows"][1], "%s changed the topic:\n%s" % (key, text_of(shot)))
            s.wait_for(lambda: open(sent, "rb").read().count(b"\x07") > bells, "a bell for %s" % key, timeout=3)
        for topic in "123456789ABCDEF":
            shot = run.press(topic)
            top = [y for y, r in enumerate(shot["rows"]) if "Help Page " + topic in r]
            check(top == [1], "topic %s's window starts on row %s" % (topic, [y + 1 for y in top]))
        run.press("Escape")
        quit(s, run)
    finally:
        s.tmux("pipe-pane", "-t", "0")


@row("Ctrl+L draws the whole screen again")
def ctrl_l(a, s):
    run = Run(s, a.probe)
    run.screen_shown()
    with open(s.display("#{pane_tty}"), "w") as tty:
        tty.write("\x1b[2J\x1b[5;5Hspoilt by another program\x1b[1;1H")
    s.wait_for(lambda: "spoilt by another program" in s.text(), "the spoilt screen", timeout=3)
    s.keys("C-l")
    run.screen_shown(keys=run.probe.keys())
    check("spoilt" not in s.text(), "still spoilt:\n" + s.text())
    quit(s, run)


@row("read-only shown in the mount line and the side lines")
def read_only(a, s):
    point = mount_tmpfs(s.work, "ro", "ro,size=4m")
    try:
        run = Run(s, a.probe, extra_env={"VOLMETER_DRIVES": "C=/;D=" + point})
        run.screen_shown()
        shot = run.press("d")
        check(" tmpfs ro " in shot["rows"][23], "the mount line: " + shot["rows"][23])
        s.resize(160, 25)
        s.wait_for(lambda: any("D: " in r[80:] and " ro" in r[80:] for r in s.rows()), "ro beside the screen", 5)
        s.resize(80, 25)
        quit(s, run)
    finally:
        unmount(point)


@row("a filesystem without blocks is a drive of zeros, not one that is not ready")
def no_blocks(a, s):
    run = Run(s, a.probe, extra_env={"VOLMETER_DRIVES": "C=/;D=/proc"})
    rows = run.screen_shown()["rows"]
    check(entry(rows, "D") == "D0.0k   0.0k  0   0.0k", "the list: %r" % entry(rows, "D"))
    s.resize(160, 25)
    s.wait_for(lambda: any(r[80:].strip().startswith("D: /proc") for r in s.rows()), "the side lines", 5)
    check("not ready" not in s.text(), "said not ready:\n" + s.text())
    s.resize(80, 25)
    quit(s, run)


def scenario_table(a, s):
    results = []
    for name, f in ROWS:
        try:
            f(a, s)
            results.append((name, "ok", ""))
        except Skip as e:
            results.append((name, "SKIPPED", str(e)))
        except Failure as e:
            results.append((name, "FAILED", str(e)))
            # A row left the program running: end it before the next.
            s.keys("Escape")
            s.keys("Escape")
            time.sleep(0.3)
            s.type_line("")
        if s.width != 80 or s.height != 25:
            s.resize(80, 25)
    for name, state, why in results:
        print("%-8s %s" % (state, name))
        if why:
            print("         " + why.replace("\n", "\n         "))
    failed = [n for n, state, _ in results if state == "FAILED"]
    check(not failed, "%d of %d rows failed" % (len(failed), len(results)))


SCENARIOS = {"table": scenario_table}


def session_for(name):
    return {"cols": 80, "rows": 25}


if __name__ == "__main__":
    enter_namespace()
    sys.exit(main(SCENARIOS, session_for))
