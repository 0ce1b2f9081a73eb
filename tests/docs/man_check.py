#!/usr/bin/env python3
"""The manual page says what the help says, in the shape of a manual page:
rendered by groff without a warning, its sections in the usual order with
a description of one paragraph, every line of every help topic in it in
the topic's order, no reference to a help topic left (the page has none),
and every key, switch, option, variable and exit code of the usage text.

    man_check.py volmeter.1 help/volmeter-help.txt VOLMETER_BINARY
"""
import re
import shutil
import subprocess
import sys

SKIP = 77

# The sections a reader looks for, in this order; others may stand between.
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "OUTPUT FORMATS", "FILES", "ENVIRONMENT", "EXIT STATUS",
            "EXAMPLES", "SEE ALSO"]
# "(topic 9)", "topic B" and the like: what the help calls a topic.
TOPIC_REF = re.compile(r"\(?\btopic (?:[0-9]{1,2}|[A-Z])\b\)?")


def normalized(text):
    # groff's typographic forms back to plain ones, the help's bullets as the
    # page's; all blanks as one.
    for a, b in (("\u2212", "-"), ("\u2010", "-"), ("\u2011", "-"), ("\u2018", "'"), ("\u2019", "'"),
                 ("\u201c", '"'), ("\u201d", '"'), ("\u00b7", " "), ("\u25a0", "\u2022")):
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
    # The end marker closes the last topic; what follows it is the manual's own.
    return out[:-1]


def sections_of(rendered):
    """The section headings of the page (lines at the margin) and their text."""
    out, name = [], None
    for line in rendered.split("\n"):
        if line and not line[0].isspace() and line.upper() == line and "VOLMETER(1)" not in line:
            name = line.strip()
            out.append([name, []])
        elif out:
            out[-1][1].append(line)
    return out


def find_in_order(rendered, piece, at):
    """Where piece is in rendered from at on; or None and the longest
    beginning of it that is there."""
    found = rendered.find(piece, at)
    if found >= 0:
        return found, None
    lo, hi = 0, len(piece)
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if rendered.find(piece[:mid], at) >= 0:
            lo = mid
        else:
            hi = mid - 1
    return None, piece[:lo]


def main():
    man, source, binary = sys.argv[1:4]
    if shutil.which("groff") is None:
        print("SKIP: groff is not installed (apt-get install groff-base)")
        return SKIP
    r = subprocess.run(["groff", "-k", "-man", "-Tutf8", "-ww", "-P-cbou", man], capture_output=True, text=True)
    failures = []
    if r.returncode != 0 or r.stderr.strip():
        failures.append("groff complains:\n" + r.stderr)
    page = r.stdout
    rendered = normalized(page)

    # The shape of the page.
    sections = sections_of(page)
    names = [n for n, _ in sections]
    at = -1
    for want in SECTIONS:
        if want not in names:
            failures.append("no section " + want)
        elif names.index(want) < at:
            failures.append("section %s out of order: %s" % (want, ", ".join(names)))
        else:
            at = names.index(want)
    for name, lines in sections:
        text = "\n".join(lines).strip("\n")
        if name == "DESCRIPTION" and (re.search(r"\n\s*\n", text) or not text):
            failures.append("DESCRIPTION is not one paragraph:\n" + text)
        if name == "SEE ALSO":
            for page_name in ("df(1)", "findmnt(8)", "ncdu(1)"):
                if page_name not in text:
                    failures.append("SEE ALSO does not name " + page_name)
    for ref in sorted(set(m.group(0) for m in re.finditer(r"\btopic (?:[0-9]{1,2}|[A-Z])\b", rendered))):
        failures.append("the page speaks of a help topic: " + ref)

    # Every line of the help, in order, with the help's references to its
    # topics where the page names its sections instead.
    synopsis = next((lines for n, lines in sections if n == "SYNOPSIS"), [])
    for k, t in enumerate(topics(source)):
        if k == 0:
            continue  # the index of the help
        lines = t["lines"]
        if k == 7:
            # The synopsis stands before its topic.
            first_block = []
            while lines and lines[0].strip():
                first_block.append(lines.pop(0))
            for line in first_block:
                if normalized(line) not in normalized("\n".join(synopsis)):
                    failures.append("the synopsis lacks: " + line)
        at = 0
        for piece in TOPIC_REF.split(normalized("\n".join(lines))):
            piece = piece.strip()
            if not piece:
                continue
            found, head = find_in_order(rendered, piece, at)
            if found is None:
                failures.append("topic %d (%s): after \"...%s\" the page does not go on with \"%s...\"" %
                                (k, t["heading"], head[-60:], piece[len(head):len(head) + 60]))
                continue
            at = found + len(piece)

    usage = subprocess.run([binary, "--help"], capture_output=True, text=True).stdout
    names = set(re.findall(r"(?<![\w/-])(--[a-z]+|-[a-zA-Z]\b|/[ACMG?]|VOLMETER_[A-Z]+|NO_COLOR|F[1-9]\b)", usage))
    for name in sorted(names):
        if name not in rendered:
            failures.append("the usage text names %s, the manual does not" % name)
    for code in ("0", "1", "2", "3", "128+n"):
        if not re.search(r"EXIT STATUS.*\b%s\b" % re.escape(code), rendered):
            failures.append("exit code %s is not in EXIT STATUS" % code)

    for f in failures:
        print(f)
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
