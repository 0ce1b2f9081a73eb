#!/usr/bin/env python3
"""volmeter --json against duf -json and df -B1 on the same mounts, in one
run: wall time and peak memory, and their ratios.

As root the script runs itself again in a private mount namespace with
twelve tmpfs mounts (8 to 96 MB); otherwise it measures the drives this
machine's mount table gives. Two measurements of each tool:
  - hyperfine's median wall time (its runs of one tool after another);
  - interleaved runs (volmeter, duf, df, volmeter, ...) under
    /usr/bin/time: the median wall time around each run and the median
    peak resident set size.
Prints figures and ratios; asserts nothing.

usage: json_bench.py VOLMETER [RUNS]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# The mounts and hyperfine's medians as the /A benchmark has them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core"))
from tools_bench import hyperfine_median, machine_mounts, set_up_mounts  # noqa: E402


def interleaved(tools, runs, env):
    walls = [[] for _ in tools]
    rss = [[] for _ in tools]
    with tempfile.NamedTemporaryFile() as out:
        for _ in range(runs):
            for k, (_, argv) in enumerate(tools):
                t0 = time.perf_counter()
                subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + argv, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                walls[k].append((time.perf_counter() - t0) * 1000.0)
                rss[k].append(int(open(out.name).read().split()[-1]))
    return [statistics.median(w) for w in walls], [statistics.median(m) for m in rss]


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    volmeter = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    if os.geteuid() == 0 and os.environ.get("VMJSON_NS") != "1" and shutil.which("unshare"):
        r = subprocess.run(["unshare", "-m", sys.executable] + sys.argv, env=dict(os.environ, VMJSON_NS="1"))
        return r.returncode
    if os.environ.get("VMJSON_NS") == "1":
        mounts, where = set_up_mounts(), "twelve tmpfs mounts in a private mount namespace"
    else:
        mounts, where = machine_mounts(), "this machine's drives (not root: no private mounts)"
    work = tempfile.mkdtemp(prefix="vmjson-")
    exe = os.path.join(work, "volmeter")
    shutil.copy(volmeter, exe)
    drives = ";".join("%s=%s" % (chr(ord("C") + i), m) for i, m in enumerate(mounts))
    env = dict(os.environ, VOLMETER_DRIVES=drives, PATH=work + ":/usr/bin:/bin")
    tools = [("volmeter --json", [exe, "--json"]), ("df -B1", [shutil.which("df") or "/usr/bin/df", "-B1"] + mounts)]
    duf = shutil.which("duf")
    if duf:
        tools.insert(1, ("duf -json", [duf, "-json"] + mounts))
    hyper = hyperfine_median([" ".join(argv) for _, argv in tools], runs, env)
    walls, rss = interleaved(tools, runs, env)
    df_i = len(tools) - 1

    print("volmeter --json against %s on %d mounts (%s), medians of %d runs" %
          (" and ".join(name for name, _ in tools[1:]), len(mounts), where, runs))
    print("  %-16s %12s %14s %14s %10s %10s" % ("", "hyperfine ms", "interleaved ms", "peak RSS KiB",
                                                  "time/duf", "mem/duf"))
    for k, (name, _) in enumerate(tools):
        print("  %-16s %12.2f %14.2f %14d %10s %10s" % (
            name, hyper[k], walls[k], rss[k],
            "%.2f" % (hyper[k] / hyper[1]) if duf else "-", "%.2f" % (rss[k] / rss[1]) if duf else "-"))
    print("  ratios volmeter --json: time %.2f x df%s; memory %.2f x df%s" % (
        hyper[0] / hyper[df_i], ", %.2f x duf" % (hyper[0] / hyper[1]) if duf else "",
        rss[0] / rss[df_i], ", %.2f x duf" % (rss[0] / rss[1]) if duf else ""))
    print("  (interleaved wall times include /usr/bin/time's own start; duf -json lists every mount of the")
    print("   namespace, %d, whatever paths it is given)" % sum(1 for _ in open("/proc/self/mountinfo")))
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
