#!/usr/bin/env python3
"""volmeter /A against df -B1 and duf -json on the same mounts, and the
time from start to the first complete screen in a terminal (tmux).

As root the script runs itself again in a private mount namespace with
twelve tmpfs mounts (8 to 96 MB); otherwise it measures the drives that
this machine's mount table gives. Wall time: hyperfine's median; peak
memory: the median of /usr/bin/time's maximum resident set size over the
same number of runs. Prints figures and ratios; asserts nothing.

usage: tools_bench.py VOLMETER HELPFILE [RUNS]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MOUNTS = ["/mnt/vmbench%d" % i for i in range(12)]


def in_namespace():
    return os.environ.get("VMBENCH_NS") == "1"


def set_up_mounts():
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "vmbench", "/mnt"], check=True)
    for i, m in enumerate(MOUNTS):
        os.makedirs(m)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % (8 * (i + 1)), "tmpfs", m], check=True)
        with open(os.path.join(m, "data"), "wb") as f:
            f.write(b"\0" * (1 << 20) * (i % 4))
    return MOUNTS


def machine_mounts():
    """The paths volmeter would give letters to, from its own mount rules."""
    out = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            sep = fields.index("-")
            fstype, point = fields[sep + 1], fields[4]
            if fstype in ("ext4", "xfs", "btrfs", "vfat", "exfat") or point == "/":
                out.append(point)
    return sorted(set(out))[:24] or ["/"]


def hyperfine_median(commands, runs, env):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(["hyperfine", "--style", "none", "--warmup", "3", "--runs", str(runs), "-N",
                        "--export-json", out.name] + commands,
                       check=True, env=env, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        data = json.load(open(out.name))
    return [r["median"] * 1000.0 for r in data["results"]]


def peak_rss_kib(argv, runs, env):
    values = []
    for _ in range(runs):
        with tempfile.NamedTemporaryFile() as out:
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + argv, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            values.append(int(open(out.name).read().split()[-1]))
    return statistics.median(values)


def first_screen_ms(command, runs, env):
    """Milliseconds from starting the program in a tmux window of 80 x 25
    until the whole screen is there (title, panels, row 24, hints)."""
    if shutil.which("tmux") is None:
        return None
    times = []
    sock = tempfile.mktemp(prefix="vmbench-tmux-")
    base = ["tmux", "-S", sock]
    subprocess.run(base + ["-f", "/dev/null", "new-session", "-d", "-s", "b", "-x", "80", "-y", "25", "sleep 600"],
                   check=True, env=env)
    try:
        for _ in range(runs):
            t0 = time.monotonic()
            if subprocess.run(base + ["new-window", "-t", "b:", "-n", "p", command], env=env).returncode != 0:
                continue
            seen = None
            while time.monotonic() - t0 < 10:
                screen = subprocess.run(base + ["capture-pane", "-p", "-t", "b:p"], capture_output=True,
                                        text=True).stdout
                # Row 24: the mount line of the selected drive (the version
                # line in builds before it).
                bottom = "╘╡ C: " in screen or "VOLMETER Version" in screen
                if bottom and "Sort(" in screen and "Total Bytes FREE" in screen:
                    seen = time.monotonic()
                    break
            if seen is not None:
                times.append((seen - t0) * 1000.0)
            subprocess.run(base + ["send-keys", "-t", "b:p", "Escape"])
            # Wait for the window to close with the program, then make sure.
            for _ in range(100):
                names = subprocess.run(base + ["list-windows", "-t", "b", "-F", "#{window_name}"],
                                       capture_output=True, text=True).stdout.split()
                if "p" not in names:
                    break
                time.sleep(0.02)
            subprocess.run(base + ["kill-window", "-t", "b:p"], stderr=subprocess.DEVNULL)
    finally:
        subprocess.run(base + ["kill-server"], stderr=subprocess.DEVNULL)
    return statistics.median(times) if times else None


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    volmeter, help_file = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    if os.geteuid() == 0 and not in_namespace() and shutil.which("unshare"):
        env = dict(os.environ, VMBENCH_NS="1")
        r = subprocess.run(["unshare", "-m", sys.executable] + sys.argv, env=env)
        return r.returncode
    if in_namespace():
        mounts, where = set_up_mounts(), "twelve tmpfs mounts in a private mount namespace"
    else:
        mounts, where = machine_mounts(), "this machine's drives (not root: no private mounts)"

    work = tempfile.mkdtemp(prefix="vmbench-")
    exe = os.path.join(work, "volmeter")
    shutil.copy(volmeter, exe)
    shutil.copy(help_file, os.path.join(work, "VOLMETER.HLP"))
    drives = ";".join("%s=%s" % (chr(ord("C") + i), m) for i, m in enumerate(mounts))
    env = dict(os.environ, VOLMETER_DRIVES=drives, PATH=work + ":/usr/bin:/bin")
    df = shutil.which("df") or "/usr/bin/df"
    duf = shutil.which("duf")

    tools = [("volmeter /A", [exe, "/A"]), ("df -B1", [df, "-B1"] + mounts)]
    if duf:
        tools.append(("duf -json", [duf, "-json"] + mounts))
    walls = hyperfine_median([" ".join(argv) for _, argv in tools], runs, env)
    rss = [peak_rss_kib(argv, runs, env) for _, argv in tools]
    shown = sum(1 for _ in open("/proc/self/mountinfo"))

    print("volmeter /A against df -B1%s on %d mounts (%s), medians of %d runs" %
          (" and duf -json" if duf else "", len(mounts), where, runs))
    print("  %-13s %10s %15s %12s %12s" % ("", "wall ms", "peak RSS KiB", "time/df", "time/duf"))
    for (name, _), w, m in zip(tools, walls, rss):
        print("  %-13s %10.2f %15d %12.2f %12s" % (name, w, m, w / walls[1],
                                                   "%.2f" % (w / walls[2]) if duf else "-"))
    print("  memory ratios: volmeter/df %.2f%s" % (rss[0] / rss[1],
                                                   ", volmeter/duf %.2f" % (rss[0] / rss[2]) if duf else ""))
    print("  (duf -json reports every mount of the namespace, %d, whatever paths it is given;" % shown)
    print("   peak RSS as /usr/bin/time reports it: the largest of the process and the children it waited for)")

    command = "env VOLMETER_DRIVES='%s' PATH='%s' TERM=tmux-256color %s" % (drives, env["PATH"], exe)
    first = first_screen_ms(command, max(5, runs // 3), env)
    if first is None:
        print("time to the first complete screen in tmux: not measured (tmux missing or screen never complete)")
    else:
        print("time to the first complete screen in tmux (80 x 25): %.1f ms median of %d starts" %
              (first, max(5, runs // 3)))
        print("  (from starting the window to a capture that shows title, totals, row 24 and hints;")
        print("   capture-pane polling adds a few milliseconds)")
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
