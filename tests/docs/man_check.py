#!/usr/bin/env python3
"""The manual page says what the help says: rendered by groff without a
warning, every line of every help topic is in it, in the topic's order,
and it names every key, switch, variable and exit code of the usage text.

    man_check.py volmeter.1 help/volmeter-help.txt VOLMETER_BINARY
"""
import re
import shutil
import subprocess
import sys

SKIP = 77


def normalized(text):
    # groff's typographic forms back to plain ones; all blanks as one.
    for a, b in (("\u2212", "-"), ("\u2010", "-"), ("\u2011", "-"), ("\u2018", "'"), ("\u2019", "'"),
                 ("\u201c", '"'), ("\u201d", '"'), ("\u00b7", " ")):
        text = text.replace(a, b)
    return " ".join(text.split())


def topics(source):
    out, current = [], None
    for line in open(source, encoding="utf-8").read().split("\n"):
        if line.startswith("\f"):
            current = {"heading": line[4:], "lines": []}
            out.append(current)
        elif current is not None:
            current["lines"].append(line.replace("\u00b6", ""))
    return out[:-1]  # the end marker closes the last topic


def main():
    man, source, binary = sys.argv[1:4]
    if shutil.which("groff") is None:
        print("SKIP: groff is not installed (apt-get install groff-base)")
        return SKIP
    r = subprocess.run(["groff", "-k", "-man", "-Tutf8", "-ww", "-P-cbou", man], capture_output=True, text=True)
    failures = []
    if r.returncode != 0 or r.stderr.strip():
        failures.append("groff complains:\n" + r.stderr)
    rendered = normalized(r.stdout)

    for k, t in enumerate(topics(source)):
        if k == 0:
            continue  # the index of the help
        at = 0
        for line in t["lines"]:
            want = normalized(line)
            if not want:
                continue
            found = rendered.find(want, at)
            if found < 0:
                found = rendered.find(want)  # the synopsis stands before its topic
                if found < 0:
                    failures.append("topic %d (%s): missing: %s" % (k, t["heading"], line))
                    continue
                if k != 7:
                    failures.append("topic %d (%s): out of order: %s" % (k, t["heading"], line))
            at = max(at, found + len(want))

    usage = subprocess.run([binary, "--help"], capture_output=True, text=True).stdout
    names = set(re.findall(r"(?<![\w-])(--[a-z]+|/[ACMG]|-[hV]\b|VOLMETER_[A-Z]+|NO_COLOR|F[1-9]\b)", usage))
    for name in sorted(names):
        if name not in rendered:
            failures.append("the usage text names %s, the manual does not" % name)
    for code in ("0", "1", "2", "3", "128+n"):
        if not re.search(r"EXIT STATUS.*\b%s\b" % re.escape(code), rendered):
            failures.append("exit code %s is not in EXIT STATUS" % code)
    for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "ENVIRONMENT", "FILES", "EXIT STATUS",
                    "EXAMPLES", "SEE ALSO"):
        if section not in rendered:
            failures.append("no section " + section)

    for f in failures:
        print(f)
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
