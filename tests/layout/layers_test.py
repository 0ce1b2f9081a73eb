#!/usr/bin/env python3
"""The layering check on the real sources (no breach), and on a copy of
the core with one breach of each kind planted (each one found)."""
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
CHECK = HERE / "check_layers.py"
LAYERS = ["base", "textwin", "interact", "survey", "report", "display", "frame"]


def run(root):
    r = subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)
    return r.returncode, r.stdout


def main():
    source = pathlib.Path(sys.argv[1]).resolve()
    code, out = run(source)
    if code != 0:
        print("the sources break the layering:\n" + out)
        return 1
    planted = {
        "textwin/planted_a.cpp": ('#include "../host/linux/guard/guard.h"', "out of its folder tree"),
        "survey/planted_b.cpp": ('#include "host/linux/app.h"', "not a core header"),
        "report/planted_c.cpp": ('#include "sim/sim_pc.h"', "not a core header"),
        "base/planted_d.h": ("#include <unistd.h>", "not a C++ standard header"),
        "interact/planted_e.cpp": ("#include <term.h>", "not a C++ standard header"),
        "display/planted_f.cpp": ("#include <blkid/blkid.h>", "not a C++ standard header"),
        "textwin/planted_g.cpp": ('#include "interact/keyboard.h"', "interact/ lies above textwin/"),
        "report/planted_h.h": ('#include "display/panels.h"', "display/ lies above report/"),
    }
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        for layer in LAYERS:
            shutil.copytree(source / layer, root / layer)
        for name, (line, _) in planted.items():
            (root / name).write_text(line + "\n")
        code, out = run(root)
    missed = [f"{name}: {why}" for name, (_, why) in planted.items() if f"{name}:1: " not in out or why not in out]
    if code == 0 or missed:
        print("planted breaches not found:\n" + "\n".join(missed) + "\n" + out)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
