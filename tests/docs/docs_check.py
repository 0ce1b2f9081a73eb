#!/usr/bin/env python3
"""What the README, the help and the manual page say, held against the
real program: each row a claim of the documents and a run that shows
whether it holds.

    docs_check.py --volmeter BIN --help-file VOLMETER.HLP --man volmeter.1
                  --source DIR [ROW...]

Rows: outputs (the manual names every field, column, metric and line the
program writes), readme_fields (so does the README's table of fields),
f6_help (the topic F1 shows in the F6 window), side_lines (what the lines
beside a wide screen show, by width), iconv (every iconv command of the
documents works in the POSIX locale). Exit code 77: skipped (groff or tmux
missing).
"""
import argparse
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host", "term"))
from tmux_harness import Failure, Session, check  # noqa: E402

SKIP = 77


class Skip(Exception):
    pass


def normalized(text):
    for a, b in (("\u2212", "-"), ("\u2010", "-"), ("\u2018", "'"), ("\u2019", "'"), ("\u201c", '"'), ("\u201d", '"')):
        text = text.replace(a, b)
    return text


class Docs:
    """The documents as a reader has them, and a copy of the program in a
    folder of its own (its store and its sample log land beside it)."""

    def __init__(self, a, work):
        self.a = a
        self.work = work
        self.readme = open(os.path.join(a.source, "README.md"), encoding="utf-8").read()
        self.help = open(os.path.join(a.source, "help", "volmeter-help.txt"), encoding="utf-8").read()
        self.help = self.help[:self.help.rfind("\f")]  # what F1 shows; the manual's own part follows
        if shutil.which("groff") is None:
            raise Skip("groff is not installed")
        r = subprocess.run(["groff", "-k", "-man", "-Tutf8", "-P-cbou", a.man], capture_output=True, text=True, check=True)
        self.man = normalized(r.stdout)
        self.app = os.path.join(work, "app")
        os.makedirs(self.app)
        shutil.copy(a.volmeter, self.app)
        shutil.copy(a.help_file, self.app)
        self.exe = os.path.join(self.app, "volmeter")
        self.home = os.path.join(work, "home")
        os.makedirs(self.home)

    def env(self, drives, **more):
        env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "LANG": "C.UTF-8", "VOLMETER_DRIVES": drives}
        env.update(more)
        return env

    def run(self, args, drives, **more):
        return subprocess.run([self.exe] + args, capture_output=True, text=True, env=self.env(drives, **more), timeout=30,
                              cwd=self.work)

    def man_section(self, name):
        m = re.search(r"(?m)^%s\n(.*?)(?=^[A-Z][A-Z ]+\n)" % re.escape(name), self.man, re.S)
        return m.group(1) if m else ""

    def history(self, mount, grow_per_day, days=20):
        """A sample log beside the program in which the filesystem of
        mount grew by grow_per_day bytes a day; its lines made of the
        program's own record, so that they name the same filesystem."""
        r = self.run(["--json", mount], "C=" + mount)
        check(r.returncode == 0, "--json: " + r.stderr)
        record = json.loads(r.stdout)["drives"][0]
        lines = []
        now = time.time()
        for d in range(days, 0, -1):
            s = {k: v for k, v in record.items() if k not in ("growth_per_day", "full_in_days")}
            # The reserve as it is now: the fit follows df's used (size - free).
            s["avail"] = record["avail"] + d * grow_per_day
            s["free"] = record["free"] + d * grow_per_day
            s["used"] = s["size"] - s["free"]
            s["reserved"] = s["free"] - s["avail"]
            t = datetime.datetime.fromtimestamp(now - d * 86400, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
            lines.append(json.dumps(dict({"time": t}, **s), separators=(",", ":")))
        with open(os.path.join(self.app, "VOLMETER.jsonl"), "w") as f:
            f.write("\n".join(lines) + "\n")


def the_program_in_tmux(d, cols, drives):
    """The program in a real terminal cols wide, once its screen is there."""
    s = Session(d.work, rows=25, cols=cols)
    s.type_line("env VOLMETER_DRIVES='%s' HOME='%s' %s" % (drives, d.home, d.exe))
    s.wait_for(lambda: "DRIVE C" in s.text(), "the program's screen")
    return s


# --- the rows -------------------------------------------------------------

def row_outputs(d):
    """OUTPUT FORMATS names every field of --json, every column of --csv
    in its order, every metric of --prometheus, the columns of the table
    and the form of the --check line, as the program writes them."""
    mount = os.path.join(d.work, "m")
    os.makedirs(mount)
    d.history(mount, 1 << 20)  # a forecast, so that its metrics are written too
    out = d.man_section("OUTPUT FORMATS")
    missing = []
    j = json.loads(d.run(["--json"], "C=" + mount).stdout)
    names = set(j) | {k for r in j["drives"] for k in r}
    missing += ["JSON field " + n for n in sorted(names) if not re.search(r"\b%s\b" % re.escape(n), out)]
    header = d.run(["--csv"], "C=" + mount).stdout.splitlines()[0].split(",")
    listed = re.search(r"The columns, in this order:\s*(.*?)\n\n", out, re.S)
    documented = [c.strip() for c in listed.group(1).replace("\n", "").split(",")] if listed else []
    at = 0
    for c in header:
        if c not in documented[at:]:
            missing.append("CSV column %s in its place" % c)
            continue
        at = documented.index(c, at) + 1
    prom = d.run(["--prometheus", "-"], "C=" + mount).stdout
    for metric in sorted(set(re.findall(r"(?m)^# TYPE (\S+)", prom))):
        if not re.search(r"\b%s\b" % re.escape(metric), out):
            missing.append("metric " + metric)
    table = d.run([], "C=" + mount).stdout.split("\n")[0]
    for column in ("Drive", "Mounted on", "Type", "Size", "Used", "Avail", "Use%", "Label"):
        check(column in table, "the table's header has no %s: %s" % (column, table))
        if column not in out:
            missing.append("table column " + column)
    line = d.run(["--check"], "C=" + mount).stdout
    check(re.match(r"VOLMETER OK - .* \| '[^']+'=\d+B;\d+;\d+;0;\d+$", line.strip()), "the check line: " + line)
    if "'MOUNT'=USEDB;WARN;CRIT;0;SIZE" not in out or "VOLMETER OK - " not in out:
        missing.append("the form of the --check line")
    check(not missing, "the manual's OUTPUT FORMATS does not name: " + ", ".join(missing))
    return "%d JSON fields, %d CSV columns, %d metrics, the table and the check line" % (
        len(names), len(header), len(set(re.findall(r"(?m)^# TYPE (\S+)", prom))))


def row_readme_fields(d):
    """The README's table of the records' fields names every JSON field
    and every CSV column."""
    mount = os.path.join(d.work, "r")
    os.makedirs(mount, exist_ok=True)
    fields = set(re.findall(r"(?m)^\| ([^|]+) \|", d.readme))
    documented = {n for f in fields for n in re.findall(r"`([a-z_]+)`", f)}
    j = json.loads(d.run(["--json"], "C=" + mount).stdout)
    header = d.run(["--csv"], "C=" + mount).stdout.splitlines()[0].split(",")
    names = {k for r in j["drives"] for k in r} | set(header)
    missing = sorted(names - documented)
    check(not missing, "the README's table of fields lacks: " + ", ".join(missing))
    return "%d fields" % len(names)


def row_f6_help(d):
    """F1 in the F6 window shows the topic the documents name."""
    mount = os.path.join(d.work, "f")
    os.makedirs(mount, exist_ok=True)
    s = the_program_in_tmux(d, 80, "C=" + mount)
    try:
        s.keys("Home")  # a first key, then F6
        time.sleep(0.2)
        s.keys("F6")
        s.wait_for(lambda: "History of DRIVE C:" in s.text(), "the F6 window")
        s.keys("F1")
        s.wait_for(lambda: "Help Page" in s.text(), "the help")
        shown = re.search(r"Help Page (\w)", s.text()).group(1)
        s.keys("Escape")
        s.keys("Escape")
        s.keys("Escape")
    finally:
        s.close()
    said = [("README", t) for t in re.findall(r"F1 in it shows help topic (\w)", d.readme)]
    said += [("help", t) for t in re.findall(r"F1 in (?:it|the F6 window|F6) shows (?:help )?topic (\w)", d.help)]
    check(said, "no document says which topic F1 shows in the F6 window")
    wrong = ["%s says topic %s" % w for w in said if w[1] != shown]
    check(not wrong, "F1 in F6 shows topic %s, but %s" % (shown, ", ".join(wrong)))
    return "topic %s, as the %s says" % (shown, " and the ".join(sorted({w[0] for w in said})))


def side_line(s, letter):
    rows = [r[81:] for r in s.rows()]
    return next((r.strip() for r in rows if r.startswith(letter + ": ")), "")


def row_side_lines(d):
    """Beside a wider screen: a mount point that fits is whole, one too
    long is shortened in the middle; from 120 columns the day a drive is
    full takes its room first. No document may say that from some width
    every mount point is there."""
    base = tempfile.mkdtemp(prefix="vd", dir="/tmp")
    try:
        mount = base + "/" + "p" * (30 - len(base) - 1)  # 30 characters: whole at 119 columns, not beside a forecast at 120
        os.makedirs(mount)
        d.history(mount, 50 << 20)
        lines = {}
        for cols in (119, 120, 160):
            s = the_program_in_tmux(d, cols, "C=" + mount)
            try:
                s.wait_for(lambda: side_line(s, "C"), "the lines beside the screen")
                time.sleep(0.2)
                lines[cols] = side_line(s, "C")
                s.keys("Escape")
            finally:
                s.close()
    finally:
        shutil.rmtree(base, ignore_errors=True)
    check(mount in lines[119] and "full in" not in lines[119], "at 119 columns: " + lines[119])
    check("full in" in lines[120] and mount not in lines[120] and "..." in lines[120], "at 120 columns: " + lines[120])
    check(mount in lines[160] and "full in" in lines[160], "at 160 columns: " + lines[160])
    false_claims = [name for name, text in (("README", d.readme), ("help", d.help), ("manual", d.man))
                    if re.search(r"every\s+mount\s+point\s+is\s+there|columns\s+or\s+more\s+lists\s+them\s+all", text)]
    check(not false_claims, "at 120 columns a mount point is shortened, yet %s say every one is there: %s"
          % (" and ".join(false_claims), lines[120]))
    for name, text in (("README", d.readme), ("help", d.help), ("manual", d.man)):
        flat = " ".join(text.split())
        check(re.search(r"shortened in the middle; from 120 columns on .{0,160}takes its room first", flat),
              name + " does not say that from 120 columns the forecast takes its room first")
    return "119: %s | 120: %s | 160: %s" % (lines[119], lines[120], lines[160])


def iconv_commands(name, text):
    """The command lines of a document that run iconv, a line ending in |
    joined with the next."""
    out = []
    lines = [l.strip() for l in text.split("\n")]
    for i, l in enumerate(lines):
        if "iconv" not in l:
            continue
        command = l
        if i > 0 and lines[i - 1].endswith("|"):
            command = lines[i - 1] + " " + l
        if command.startswith(("tail", "iconv", "cat", "$")):
            out.append((name, command.lstrip("$ ")))
    return out


def row_iconv(d):
    """Every iconv command the documents give works on a real store in the
    POSIX locale, where iconv without -t would convert to ASCII."""
    mount = os.path.join(d.work, "i")
    os.makedirs(mount, exist_ok=True)
    r = d.run(["/A"], "C=" + mount)
    check(r.returncode == 0, "/A: " + r.stderr)
    stores = [p for p in (os.path.join(d.app, "VOLMETER.dat"),
                          os.path.join(d.home, ".local", "state", "volmeter", "VOLMETER.dat")) if os.path.exists(p)]
    check(stores, "no VOLMETER.dat after /A")
    state = os.path.join(d.home, ".local", "state", "volmeter")
    os.makedirs(state, exist_ok=True)
    for where in (d.work, state):
        if not os.path.exists(os.path.join(where, "VOLMETER.dat")):
            shutil.copy(stores[0], where)
    commands = iconv_commands("README", d.readme) + iconv_commands("help", d.help) + iconv_commands("manual", d.man)
    check(len(commands) >= 3, "too few iconv commands found: %r" % commands)
    failed = []
    for name, command in commands:
        shell = command.replace("| less", "| cat")
        r = subprocess.run(["sh", "-c", shell], capture_output=True, cwd=d.work,
                           env={"PATH": "/usr/bin:/bin", "HOME": d.home, "LC_ALL": "C"}, timeout=30)
        try:
            text = r.stdout.decode("utf-8")
        except UnicodeDecodeError:
            text = ""
        if r.returncode != 0 or "═" not in text or "VOLMETER" not in text:
            failed.append("%s: %s: exit %d, %s" % (name, command, r.returncode, r.stderr.decode(errors="replace").strip()))
    check(not failed, "in the POSIX locale:\n  " + "\n  ".join(failed))
    return "%d commands" % len(commands)


ROWS = [("outputs", row_outputs), ("readme_fields", row_readme_fields), ("f6_help", row_f6_help),
        ("side_lines", row_side_lines), ("iconv", row_iconv)]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--volmeter", required=True)
    p.add_argument("--help-file", required=True)
    p.add_argument("--man", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("rows", nargs="*")
    a = p.parse_args()
    if shutil.which("tmux") is None:
        print("SKIP: tmux is not installed")
        return SKIP
    failures = 0
    for name, row in ROWS:
        if a.rows and name not in a.rows:
            continue
        work = tempfile.mkdtemp(prefix="volmeter-docs-")
        try:
            d = Docs(a, work)
            print("PASS %-14s %s" % (name, row(d)))
        except Skip as e:
            print("SKIP: " + str(e))
            return SKIP
        except Failure as e:
            failures += 1
            print("FAIL %-14s %s" % (name, e))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
