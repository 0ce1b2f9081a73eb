#!/usr/bin/env python3
"""The core's layering, read from its sources.

Each core folder may include its own headers and those of the folders
below it in the layer order, and nothing of the hosts, the simulated PC
or the host's system: a core header is named from the project root, and
a system header is one of the C++ standard's (no extension, no folder).
Prints each breach and exits 1 when there is one.
"""
import pathlib
import re
import sys

LAYERS = ["base", "textwin", "interact", "survey", "report", "display", "frame"]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def breaches(root):
    found = []
    for rank, layer in enumerate(LAYERS):
        allowed = set(LAYERS[: rank + 1])
        for path in sorted((root / layer).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                kind, name = m.groups()
                where = f"{path.relative_to(root)}:{number}: {line.strip()}"
                if kind == "<":
                    if "." in name or "/" in name:
                        found.append(f"{where}: not a C++ standard header")
                    continue
                if ".." in pathlib.PurePosixPath(name).parts:
                    found.append(f"{where}: a path out of its folder tree")
                    continue
                top = name.split("/", 1)[0]
                if "/" not in name or top not in LAYERS:
                    found.append(f"{where}: not a core header")
                elif top not in allowed:
                    found.append(f"{where}: {top}/ lies above {layer}/")
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    missing = [layer for layer in LAYERS if not (root / layer).is_dir()]
    if missing:
        print("no such core folders:", ", ".join(missing))
        return 1
    found = breaches(root)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
