"""The Windows program under Wine, in a real terminal (tmux shows Wine's
console), driven from Linux: the screen with C:, a D: mapped to a tmpfs and
Z:; the keys; --json beside df; the store beside the .exe and the exit codes;
the history of D: (two stores, its forecast, F6); a drive mapped to a FUSE
folder that never answers.

Runs in a private mount namespace of its own (re-entered through unshare -m)
with a Wine server started inside it, so that the tmpfs and FUSE folders are
what Wine sees. Prints what it saw: the screens as text and the figures.
Exit 77 (skip) with a reason where the machine refuses what it needs.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


class Failure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def skip(why):
    print("SKIP: " + why)
    sys.exit(SKIP)


def run(argv, env=None, timeout=60, **kw):
    return subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, **kw)


class Wine:
    def __init__(self, prefix, app_dir):
        self.env = dict(os.environ)
        self.env["WINEPREFIX"] = prefix
        self.env["WINEDEBUG"] = "-all"
        self.env.pop("VOLMETER_TIMEOUT", None)
        self.env.pop("NO_COLOR", None)
        self.prefix = prefix
        self.app = app_dir
        self.exe = os.path.join(app_dir, "volmeter.exe")

    def dosdevice(self, letter, target):
        link = os.path.join(self.prefix, "dosdevices", letter.lower() + ":")
        if os.path.lexists(link):
            os.unlink(link)
        if target:
            os.symlink(target, link)

    def run(self, args, env=None, timeout=60):
        e = dict(self.env)
        e.update(env or {})
        t0 = time.time()
        r = run(["wine", self.exe] + args, env=e, timeout=timeout, cwd=self.app)
        return r, time.time() - t0


class Pane:
    """A tmux server of our own, in this mount namespace, with one pane."""

    def __init__(self, work, command, env, cols=80, rows=25):
        self.socket = "volmeter-wine-%d-%d" % (os.getpid(), int(time.time() * 1000) % 100000)
        self.rows_n = rows
        conf = os.path.join(work, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\nset -g escape-time 0\nset -g history-limit 0\n")
        self.env = dict(env)
        self.env["LANG"] = "C.UTF-8"
        self.env.pop("TMUX", None)
        self.started = time.time()
        self.tmux("-f", conf, "new-session", "-d", "-x", str(cols), "-y", str(rows), "-c", work,
                  "sh -c 'trap true INT; %s; echo EXIT=$?; sleep 600'" % command)

    def tmux(self, *args):
        r = run(["tmux", "-u", "-L", self.socket] + list(args), env=self.env, timeout=30)
        if r.returncode != 0:
            raise Failure("tmux %s: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
        return r.stdout.decode("utf-8", errors="replace")

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "0", *keys)

    def text(self):
        return self.tmux("capture-pane", "-p", "-t", "0")

    def rows(self):
        return self.text().split("\n")

    def wait_for(self, what, timeout=15.0, present=True):
        deadline = time.time() + timeout
        while True:
            t = self.text()
            if (what in t) == present:
                return time.time()
            if time.time() > deadline:
                raise Failure("timed out waiting for %r%s; the pane shows:\n%s" %
                              (what, "" if present else " to go", t))
            time.sleep(0.02)

    def close(self):
        run(["tmux", "-L", self.socket, "kill-server"])


def df_b1(path):
    out = run(["df", "-B1", "--output=size,avail", path]).stdout.decode().split("\n")[1].split()
    return int(out[0]), int(out[1])


def mount_tmpfs(path, size):
    os.makedirs(path, exist_ok=True)
    r = run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", path])
    check(r.returncode == 0, "mount tmpfs: " + r.stderr.decode())


def mounted(path):
    with open("/proc/self/mountinfo") as f:
        return any(line.split()[4] == path for line in f)


class Fuse:
    def __init__(self, binary, mode, path):
        os.makedirs(path, exist_ok=True)
        self.path = path
        self.proc = subprocess.Popen([binary, mode, path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while not mounted(path):
            if time.time() > deadline or self.proc.poll() is not None:
                raise Failure("the FUSE folder did not mount")
            time.sleep(0.05)

    def stop(self):
        run(["fusermount3", "-u", "-z", self.path])
        self.proc.kill()
        self.proc.wait()


def screen_rows(pane):
    return [r.rstrip() for r in pane.rows()[:25]]


def report(title, text):
    print("---- " + title)
    print(text.rstrip("\n"))


# --- the scenarios ---------------------------------------------------------------

def screen_and_keys(work, wine, ram):
    pane = Pane(wine.app, "wine ./volmeter.exe 2>err.txt", wine.env)
    try:
        shown = pane.wait_for("VOLumes-METERing Disk (C-Z) Summary")
        pane.wait_for("F1►Help")
        first = shown - pane.started
        rows = screen_rows(pane)
        report("the screen under Wine (80 x 25), first shown after %.2f s" % first, "\n".join(rows))
        list_text = "\n".join(r[33:] for r in rows[1:16])
        for letter in "CDZ":
            check(any(part.startswith(letter) for r in rows[1:16] for part in r[33:].split("│")),
                  "drive %s: is not in the drive list:\n%s" % (letter, list_text))
        check(rows[23].startswith("╘╡ C: C:\\"), "row 24 names C: first: " + rows[23])
        # Down selects D:, a letter selects its drive.
        pane.keys("Down")
        pane.wait_for("╘╡ D: D:\\")
        pane.keys("z")
        pane.wait_for("╘╡ Z: Z:\\")
        pane.keys("c")
        pane.wait_for("╘╡ C: C:\\")
        # Right and Left change the sort order.
        before = pane.rows()[24]
        pane.keys("Right")
        deadline = time.time() + 10
        while pane.rows()[24] == before and time.time() < deadline:
            time.sleep(0.05)
        check(pane.rows()[24] != before, "Right did not change the sort order")
        pane.keys("Left")
        pane.wait_for(before)
        # F1 help, Esc closes it.
        pane.keys("F1")
        pane.wait_for("Help Page")
        pane.keys("Escape")
        pane.wait_for("Help Page", present=False)
        # F2 the range window; Esc leaves it.
        pane.keys("F2")
        pane.wait_for("ESC►Cancel")
        report("F2 under Wine", "\n".join(screen_rows(pane)[14:25]))
        pane.keys("Escape")
        pane.wait_for("F1►Help│F2►Range")
        # F3 stores the screen beside the program.
        store = os.path.join(wine.app, "VOLMETER.dat")
        pane.keys("F3")
        pane.wait_for("Screen data appended to VOLMETER.dat")
        check(os.path.getsize(store) == 24 * 81, "the store beside the .exe holds one screen")
        pane.keys("Escape")
        pane.wait_for("F1►Help│F2►Range")
        pane.keys("Escape")
        pane.wait_for("EXIT=0")
        check("VOLumes" not in pane.text(), "the screen is given back on leaving")
        return first
    finally:
        pane.close()


def companion(work, wine):
    # A program in the current directory is never the companion.
    # (The default companion is ncdu -x.)
    shutil.copy(wine.exe, os.path.join(wine.app, "ncdu.exe"))
    pane = Pane(wine.app, "wine ./volmeter.exe 2>err.txt", wine.env)
    try:
        pane.wait_for("F1►Help")
        pane.keys("F4")
        pane.wait_for("not present")
        pane.keys("Enter")
        # The system's notice follows the message.
        pane.wait_for("in the current directory is not started")
        report("F4 with ncdu.exe in the current directory", "\n".join(screen_rows(pane)[12:25]))
    finally:
        pane.close()
        os.unlink(os.path.join(wine.app, "ncdu.exe"))
    # One along PATH runs, with its arguments, in the drive's root, and the
    # screen comes back.
    with open(os.path.join(wine.app, "VOLMETER.CFG"), "w") as f:
        f.write('2001=cmd.exe /c "echo companion ran in& cd& echo.& pause"\r\n')
    pane = Pane(wine.app, "wine ./volmeter.exe 2>err.txt", wine.env)
    try:
        pane.wait_for("F1►Help")
        pane.keys("F4")
        pane.wait_for("companion ran in")
        report("the companion (cmd.exe) on the console", "\n".join(r.rstrip() for r in pane.rows()[:4]))
        check("C:\\" in pane.text(), "it runs in C:\\")
        pane.keys("Enter")
        pane.wait_for("F1►Help│F2►Range")
        pane.keys("Escape")
        pane.wait_for("EXIT=0")
    finally:
        pane.close()
        os.unlink(os.path.join(wine.app, "VOLMETER.CFG"))


def store_elsewhere(work, wine):
    # A program's folder that cannot be written: the store goes to
    # %LOCALAPPDATA%\volmeter.
    ro = os.path.join(work, "ro")
    mount_tmpfs(ro, "16m")
    shutil.copy(wine.exe, os.path.join(ro, "volmeter.exe"))
    shutil.copy(os.path.join(wine.app, "VOLMETER.HLP"), ro)
    check(run(["mount", "-o", "remount,ro", ro]).returncode == 0, "remount read-only")
    local = os.path.join(wine.prefix, "drive_c", "users", os.environ.get("USER", "root"), "AppData", "Local", "volmeter")
    shutil.rmtree(local, ignore_errors=True)
    try:
        e = dict(wine.env)
        r = run(["wine", os.path.join(ro, "volmeter.exe"), "/A"], env=e, cwd=work, timeout=60)
        found = [os.path.join(dp, f) for dp, _, fs in os.walk(os.path.join(wine.prefix, "drive_c", "users"))
                 for f in fs if f == "VOLMETER.dat"]
        report("/A from a read-only folder", "exit %d, the store: %s" % (r.returncode, found))
        check(r.returncode == 0, "/A exit %d: %s" % (r.returncode, r.stderr.decode()))
        check(any(p.endswith(os.path.join("AppData", "Local", "volmeter", "VOLMETER.dat")) for p in found),
              "the store in %LOCALAPPDATA%\\volmeter")
    finally:
        run(["umount", "-l", ro])


def ctrl_c_and_small(work, wine):
    pane = Pane(wine.app, "wine ./volmeter.exe 2>err.txt", wine.env)
    try:
        pane.wait_for("F1►Help")
        pane.keys("C-c")
        pane.wait_for("EXIT=130")
    finally:
        pane.close()
    pane = Pane(wine.app, "wine ./volmeter.exe 2>err.txt", wine.env, cols=60, rows=20)
    try:
        pane.wait_for("needs a console of at least 80 x 24")
        report("a console of 60 x 20", "\n".join(r.rstrip() for r in pane.rows()[:4]))
        pane.keys("Escape")
        pane.wait_for("EXIT=0")
    finally:
        pane.close()


def json_beside_df(wine, folders):
    before = {k: df_b1(p) for k, p in folders.items()}
    r, _ = wine.run(["--json"])
    after = {k: df_b1(p) for k, p in folders.items()}
    check(r.returncode == 0, "--json exit %d: %s" % (r.returncode, r.stderr.decode()))
    doc = json.loads(r.stdout.decode())
    drives = {d["letter"]: d for d in doc["drives"]}
    lines = ["%-3s %-34s %16s %16s   %16s %16s" % ("", "folder", "size", "avail", "df size", "df avail")]
    for letter, path in folders.items():
        check(letter in drives, "--json has no %s:" % letter)
        d = drives[letter]
        lines.append("%-3s %-34s %16d %16d   %16d %16d" % (letter + ":", path, d["size"], d["avail"],
                                                          after[letter][0], after[letter][1]))
        check(d["status"] == "ok", "%s: is %s" % (letter, d["status"]))
        check(d["size"] in (before[letter][0], after[letter][0]), "%s: size %d, df %s" % (letter, d["size"], after[letter]))
        lo, hi = sorted((before[letter][1], after[letter][1]))
        # A busy disk may move between the two df runs: avail lies between them.
        check(lo - (1 << 20) <= d["avail"] <= hi + (1 << 20) and (letter != "D" or d["avail"] == after[letter][1]),
              "%s: avail %d, df %d..%d" % (letter, d["avail"], lo, hi))
    report("--json beside df -B1", "\n".join(lines))


def store_and_exit_codes(wine):
    store = os.path.join(wine.app, "VOLMETER.dat")
    size = os.path.getsize(store) if os.path.exists(store) else 0
    r, seconds = wine.run(["/A"])
    check(r.returncode == 0, "/A exit %d: %s" % (r.returncode, r.stderr.decode()))
    check(os.path.getsize(store) == size + 24 * 81, "/A appends one screen beside the .exe")
    log = os.path.join(wine.app, "VOLMETER.jsonl")
    check(os.path.exists(log) and os.path.getsize(log) > 0, "the sample log beside the store")
    with open(store, "rb") as f:
        last = f.read()[-24 * 81:]
    check(last.count(b"\r\n") == 24, "24 lines with CR LF")
    r, _ = wine.run(["--bogus"])
    check(r.returncode == 2 and b"unknown option" in r.stderr, "an unknown option: exit %d" % r.returncode)
    r, _ = wine.run(["--json"], env={"VOLMETER_TIMEOUT": "5"})
    check(r.returncode == 2 and b"VOLMETER_TIMEOUT" in r.stderr, "a timeout too short: exit %d" % r.returncode)
    r, _ = wine.run(["--version"])
    check(r.returncode == 0 and r.stdout.decode().strip() == "VOLMETER 1.01", "--version")
    prom = os.path.join(wine.app, "volmeter.prom")
    r, _ = wine.run(["--prometheus", "volmeter.prom"])
    check(r.returncode == 0 and "volmeter_filesystem_size_bytes" in open(prom).read(), "--prometheus FILE")
    r, _ = wine.run(["--check", "--warn", "100", "--crit", "100"])
    check(r.returncode == 0 and r.stdout.startswith(b"VOLMETER OK"), "--check: %r" % r.stdout[:80])
    return seconds


def history_of_d(work, wine, ram):
    """Two stores a few seconds apart with a file written between them on D:;
    the history read back, the forecast in --json, and F6."""
    log = os.path.join(wine.app, "VOLMETER.jsonl")
    db = os.path.join(wine.app, "VOLMETER.db")
    with open(os.path.join(ram, "before.bin"), "wb") as f:
        f.write(b"\x5a" * (4 << 20))
    r, _ = wine.run(["/A"])
    check(r.returncode == 0, "the first /A: exit %d: %s" % (r.returncode, r.stderr.decode()))
    with open(os.path.join(ram, "grown.bin"), "wb") as f:
        f.write(b"\x5a" * (8 << 20))
    time.sleep(2)
    r, _ = wine.run(["/A"])
    check(r.returncode == 0, "the second /A: exit %d: %s" % (r.returncode, r.stderr.decode()))
    check(os.path.exists(db), "no VOLMETER.db beside VOLMETER.jsonl in the state folder")
    r, _ = wine.run(["--history", "D:\\"])
    check(r.returncode == 0, "--history D:\\: exit %d: %s" % (r.returncode, r.stderr.decode()))
    samples = [json.loads(line) for line in r.stdout.decode().splitlines()]
    check(len(samples) >= 2 and all(s["mount"] == "D:\\" for s in samples),
          "--history D:\\ gives the two stores' samples of D:, not:\n" + r.stdout.decode())
    check(samples[-1]["used"] - samples[-2]["used"] >= 8 << 20,
          "the last two samples of D: differ by the file written between the stores: %s" % samples[-2:])
    report("--history D:\\ after two stores", r.stdout.decode())
    # Lines of earlier days, as stores then would have left them: the
    # database lacks them, and a read takes them in.
    with open(log) as f:
        first_d = [json.loads(line) for line in f if json.loads(line).get("letter") == "D"][-2]
    now = time.time()
    earlier = []
    for days, less in ((3, 3 << 20), (2, 2 << 20)):
        line = dict(first_d)
        line["time"] = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now - days * 86400))
        line["used"] -= less
        line["free"] += less
        line["avail"] += less
        earlier.append(json.dumps(line, separators=(",", ":")) + "\n")
    with open(log, "a") as f:
        f.write("".join(earlier))
    r, _ = wine.run(["--json"])
    check(r.returncode == 0, "--json exit %d: %s" % (r.returncode, r.stderr.decode()))
    d = {x["letter"]: x for x in json.loads(r.stdout.decode())["drives"]}["D"]
    check("growth_per_day" in d and "full_in_days" in d, "--json has no forecast fields for D: %s" % d)
    check(d["growth_per_day"] is not None and d["growth_per_day"] > 0 and d["full_in_days"] is not None,
          "D: grows by the days' lines and the file: %s" % d)
    report("--json for D: with its history", json.dumps(d))
    # F6: the history window of D:.
    pane = Pane(wine.app, "wine ./volmeter.exe 2>err.txt", wine.env)
    try:
        pane.wait_for("F1►Help")
        pane.keys("d")
        pane.wait_for("╘╡ D: D:\\")
        pane.keys("F6")
        pane.wait_for("History of DRIVE D:")
        pane.wait_for("Growth per day")
        rows = screen_rows(pane)
        report("F6 on D: under Wine", "\n".join(rows))
        check("No history of this drive yet" not in "\n".join(rows), "F6 says there is no history of D:")
        pane.keys("Escape")
        pane.wait_for("History of DRIVE D:", present=False)
        pane.keys("Escape")
        pane.wait_for("EXIT=0")
    finally:
        pane.close()


def hung_drive(work, wine, fuse_binary, timeout_ms):
    fuse = Fuse(fuse_binary, "hang", os.path.join(work, "hang"))
    wine.dosdevice("e", fuse.path)
    # Wine takes a new drive link into account a moment later.
    time.sleep(2)
    env = dict(wine.env)
    env["VOLMETER_TIMEOUT"] = str(timeout_ms)
    try:
        # The screen: the prompt on row 25 within the deadline and a second.
        pane = Pane(wine.app, "wine ./volmeter.exe 2>err.txt", env)
        try:
            named = pane.wait_for("Reading Drive E", timeout=10)
            prompt = pane.wait_for("DISK NOT READY", timeout=timeout_ms / 1000 + 10)
            reading = prompt - named
            report("a drive E: that never answers (VOLMETER_TIMEOUT=%d): the prompt %.2f s after "
                   "\"Reading Drive E\", %.2f s after the start" % (timeout_ms, reading, prompt - pane.started),
                   "\n".join(screen_rows(pane)[14:25]))
            check(reading <= timeout_ms / 1000 + 1, "the prompt after %.2f s" % reading)
            # R asks again: another deadline, the same prompt.
            pane.keys("r")
            pane.wait_for("DISK NOT READY", present=False, timeout=5)
            pane.wait_for("DISK NOT READY", timeout=timeout_ms / 1000 + 5)
            pane.keys("a")
            pane.wait_for("VOLumes", present=False, timeout=5)
        finally:
            pane.close()
        # Unattended: E: left out, said on standard error, exit 3.
        e = dict(env)
        p = subprocess.Popen(["wine", wine.exe, "/A"], env=e, cwd=wine.app, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        t0 = time.time()
        err_path = None
        # Under Wine a thread left in a FUSE request keeps the ended process
        # from being reaped until the request ends: the program has said
        # everything and ended once its line is on standard error.
        code = None
        try:
            code = p.wait(timeout=timeout_ms / 1000 + 3)
            ended = time.time() - t0
        except subprocess.TimeoutExpired:
            ended = None
        fuse.stop()
        out, err = p.communicate(timeout=30)
        if code is None:
            code = p.returncode
        report("/A with E: hung", "exit %d%s; standard error:\n%s" %
               (code, "" if ended is None else " after %.2f s" % ended, err.decode().rstrip()))
        check(code == 3, "/A with a dead drive exits 3, not %d" % code)
        check(b"E: E:\\ left out: no answer within" in err, "standard error names E:")
        # The history on the dead drive: the read is left out within the
        # deadline, as the drive is, and the figures still come.
        fuse = Fuse(fuse_binary, "hang", os.path.join(work, "hang"))
        e["VOLMETER_STATE"] = "E:\\state"
        p = subprocess.Popen(["wine", wine.exe, "--json"], env=e, cwd=wine.app, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        t0 = time.time()
        try:
            p.wait(timeout=2 * timeout_ms / 1000 + 3)
            ended = time.time() - t0
        except subprocess.TimeoutExpired:
            ended = None
        fuse.stop()
        out, err = p.communicate(timeout=30)
        report("--json with the state folder on E: hung", "exit %d%s; standard error:\n%s" %
               (p.returncode, "" if ended is None else " after %.2f s" % ended, err.decode().rstrip()))
        check(b"the history beside E:\\state\\VOLMETER.jsonl: no answer within" in err,
              "standard error names the history on E:")
        drives = {d["letter"]: d for d in json.loads(out.decode())["drives"]}
        check(drives["D"]["status"] == "ok" and drives["E"]["status"] != "ok", "the figures of D: without E:'s")
    finally:
        wine.dosdevice("e", None)
        if mounted(fuse.path):
            fuse.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--help-file", required=True)
    ap.add_argument("--fuse-source", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--linux-volmeter", help="the Linux build, timed beside the .exe on the same folders")
    args = ap.parse_args()
    for tool in ("wine", "wineserver", "tmux", "df"):
        if shutil.which(tool) is None:
            skip(tool + " is not installed")
    if os.environ.get("VOLMETER_WINE_NS") != "1":
        if os.geteuid() != 0:
            skip("not root: no private mount namespace for the tmpfs and FUSE folders")
        env = dict(os.environ)
        env["VOLMETER_WINE_NS"] = "1"
        r = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv, env=env)
        sys.exit(r.returncode)

    prefix = os.environ.get("WINEPREFIX") or os.path.join(os.path.dirname(os.path.abspath(args.exe)), "wine")
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        skip("no Wine prefix at %s (scripts/windows.sh build makes it)" % prefix)
    os.makedirs(args.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="run-", dir=os.path.abspath(args.work))
    app = os.path.join(work, "app")
    os.makedirs(app)
    shutil.copy(args.exe, os.path.join(app, "volmeter.exe"))
    shutil.copy(args.help_file, os.path.join(app, "VOLMETER.HLP"))
    wine = Wine(prefix, app)
    # The Wine server of this prefix is started anew inside this namespace.
    run(["wineserver", "-k"], env=wine.env)
    time.sleep(0.3)
    ram = os.path.join(work, "ram")
    mount_tmpfs(ram, "64m")
    wine.dosdevice("d", ram)
    failures = 0
    try:
        # The first run after the server's start brings up Wine's services.
        wine.run(["--version"])
        folders = {"C": os.path.realpath(os.path.join(prefix, "drive_c")), "D": ram, "Z": "/"}
        steps = [("screen and keys", lambda: screen_and_keys(work, wine, ram)),
                 ("Ctrl+C and a small console", lambda: ctrl_c_and_small(work, wine)),
                 ("--json beside df", lambda: json_beside_df(wine, folders)),
                 ("the store and the exit codes", lambda: store_and_exit_codes(wine)),
                 ("the history of D:", lambda: history_of_d(work, wine, ram)),
                 ("the store where the program's folder is read-only", lambda: store_elsewhere(work, wine)),
                 ("the companion", lambda: companion(work, wine))]
        fuse_binary = os.path.join(args.work, "wine_fuse")
        build = run(["sh", "-c", "g++ -std=c++20 -O2 -o %s %s $(pkg-config --cflags --libs fuse3)" %
                     (fuse_binary, args.fuse_source)])
        if build.returncode == 0 and os.path.exists("/dev/fuse"):
            steps.append(("a hung drive", lambda: hung_drive(work, wine, fuse_binary, 1000)))
        else:
            print("SKIP a hung drive: no FUSE here (%s)" % build.stderr.decode().strip()[:200])
        for name, step in steps:
            try:
                step()
                print("ok: " + name)
            except (Failure, subprocess.TimeoutExpired) as e:
                failures += 1
                print("FAILED: %s: %s" % (name, e))
        if args.linux_volmeter:
            time_beside_linux(wine, args.linux_volmeter, folders)
    finally:
        wine.dosdevice("d", None)
        run(["wineserver", "-k"], env=wine.env)
        run(["umount", "-l", ram])
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (len(steps) - failures, failures))
    return 1 if failures else 0


def time_beside_linux(wine, linux, folders):
    """One /A of each, in turn, on the same folders (medians of 11)."""
    import statistics
    drives = ";".join("%s=%s" % (k, v) for k, v in folders.items())
    lin_env = dict(os.environ)
    lin_env["VOLMETER_DRIVES"] = drives
    lin_dir = tempfile.mkdtemp()
    shutil.copy(linux, os.path.join(lin_dir, "volmeter"))
    shutil.copy(os.path.join(wine.app, "VOLMETER.HLP"), lin_dir)
    w, l = [], []
    for _ in range(11):
        _, s = wine.run(["/A"])
        w.append(s)
        t0 = time.time()
        run([os.path.join(lin_dir, "volmeter"), "/A"], env=lin_env)
        l.append(time.time() - t0)
    report("one /A, medians of 11 runs in turn (C:, D: and Z: as above)",
           "Windows build under Wine: %.1f ms\nLinux build:              %.1f ms" %
           (statistics.median(w) * 1000, statistics.median(l) * 1000))
    # The first complete screen in tmux, each in turn.
    firsts = {"wine": [], "linux": []}
    for _ in range(5):
        for kind in ("wine", "linux"):
            if kind == "wine":
                pane = Pane(wine.app, "wine ./volmeter.exe 2>err.txt", wine.env)
            else:
                pane = Pane(lin_dir, "./volmeter", lin_env)
            try:
                pane.wait_for("VOLumes-METERing")
                firsts[kind].append(pane.wait_for("F1►Help") - pane.started)
                pane.keys("Escape")
                pane.wait_for("EXIT=")
            finally:
                pane.close()
    report("the first complete screen in tmux, medians of 5 (tmux's own start included)",
           "Windows build under Wine: %.0f ms\nLinux build:              %.0f ms" %
           (statistics.median(firsts["wine"]) * 1000, statistics.median(firsts["linux"]) * 1000))


if __name__ == "__main__":
    sys.exit(main())
