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
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MOUNTS = ["/mnt/vmjson%d" % i for i in range(12)]


def set_up_mounts():
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "vmjson", "/mnt"], check=True)
    for i, m in enumerate(MOUNTS):
        os.makedirs(m)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % (8 * (i + 1)), "tmpfs", m], check=True)
        with open(os.path.join(m, "data"), "wb") as f:
            f.write(b"\0" * (1 << 20) * (i % 4))
    return MOUNTS


def machine_mounts():
    out = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            fstype, point = fields[fields.index("-") + 1], fields[4]
            if fstype in ("ext4", "xfs", "btrfs", "vfat", "exfat") or point == "/":
                out.append(point)
    return sorted(set(out))[:24] or ["/"]


def hyperfine_medians(commands, runs, env):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(["hyperfine", "--style", "none", "--warmup", "3", "--runs", str(runs), "-N",
                        "--export-json", out.name] + commands,
                       check=True, env=env, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        return [r["median"] * 1000.0 for r in json.load(open(out.name))["results"]]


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
    hyper = hyperfine_medians([" ".join(argv) for _, argv in tools], runs, env)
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
