#!/usr/bin/env python3
"""survey_fleet over a fleet of HOSTS hosts with FS filesystems each, in a
real Prometheus on 127.0.0.1.

The fleet is written as OpenMetrics (node_exporter's filesystem metrics,
node_uname_info and up, a sample a minute over the last minutes), loaded
with `promtool tsdb create-blocks-from openmetrics` into a fresh data
folder, and served by a Prometheus that scrapes nothing. DOWN of the hosts
(10 by default) went down twenty minutes ago: up is 0 since, and their
filesystems' last samples are older than the lookback, so the survey asks
again for them. Size and free space also have a month of history, a
sample every twelve hours, one filesystem of each host filling at a
steady pace, for the forecasts of the whole program.
Prints figures; asserts nothing.

Each FLEET_BENCH program given is measured by turns (interleaved) on a
quiet machine and with half the processors busy; with --program, the
whole program `VOLMETER --json --from URL` takes its turn among them
(wall, its processor time with its children's, and the server's).

usage: fleet_bench.py FLEET_BENCH... [--program VOLMETER] [--runs N] [--rounds N] [--hosts N] [--fs N] [--down N]
"""
import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

PROMETHEUS = "/usr/bin/prometheus"
PROMTOOL = "/usr/bin/promtool"

MOUNTS = ["/", "/boot", "/home", "/var", "/var/log", "/srv/data", "/srv/backup", "/opt", "/mnt/archive", "/media/usb"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


HISTORY_STEP = 12 * 3600
HISTORY_DAYS = 30


def write_fleet(path, hosts, per_host, down, now):
    recent = [now - 240 + 60 * k for k in range(5)]  # within the 5-minute lookback
    past = [now - 2400 + 60 * k for k in range(21)]  # ending twenty minutes ago
    # On the program's grid of whole steps since 1970, as a server that
    # keeps a sample every twelve hours has them.
    last = (now - 3600) // HISTORY_STEP * HISTORY_STEP
    month = [last - HISTORY_STEP * k for k in range(HISTORY_DAYS * 86400 // HISTORY_STEP, -1, -1)]
    figures = {
        "size_bytes": lambda h, m: 100e9 + h * 1e6 + m * 1e9,
        "free_bytes": lambda h, m: 40e9 + h * 1e5 + m * 1e8,
        "avail_bytes": lambda h, m: 35e9 + h * 1e5 + m * 1e8,
        "files": lambda h, m: 6553600,
        "files_free": lambda h, m: 6000000 - h,
        "readonly": lambda h, m: 0,
        "device_error": lambda h, m: 0,
    }
    with open(path, "w") as out:
        def name(h):
            return "host%04d" % h

        def instance(h):
            return "10.%d.%d.%d:9100" % (h // 65536, h // 256 % 256, h % 256)

        for metric, value in figures.items():
            family = "node_filesystem_" + metric
            out.write("# TYPE %s gauge\n" % family)
            for h in range(hosts):
                times = past if h >= hosts - down else recent
                for m in range(per_host):
                    mount = MOUNTS[m % len(MOUNTS)] + ("" if m < len(MOUNTS) else str(m))
                    labels = 'device="/dev/sd%s%d",fstype="%s",instance="%s",job="node",mountpoint="%s"' % (
                        "abcdefgh"[m % 8], m + 1, "xfs" if m % 3 == 2 else "ext4", instance(h), mount)
                    v = value(h, m)
                    if metric in ("size_bytes", "free_bytes") and h < hosts - down:
                        # One filesystem a host fills by (h % 50 + 1) * 10 MB a day.
                        rate = (h % 50 + 1) * 1e7 / 86400 if m == h % per_host and metric == "free_bytes" else 0
                        for t in month:
                            out.write("%s{%s} %.17g %d\n" % (family, labels, v + rate * (now - t), t))
                    for t in times:
                        out.write("%s{%s} %.17g %d\n" % (family, labels, v, t))
        out.write("# TYPE node_uname_info gauge\n")
        for h in range(hosts):
            times = past if h >= hosts - down else recent
            for t in times:
                out.write('node_uname_info{instance="%s",job="node",nodename="%s",release="6.1.0"} 1 %d\n' % (
                    instance(h), name(h), t))
        out.write("# TYPE up gauge\n")
        for h in range(hosts):
            if h >= hosts - down:
                for t in past:
                    out.write('up{instance="%s",job="node"} 1 %d\n' % (instance(h), t))
                for t in recent:
                    out.write('up{instance="%s",job="node"} 0 %d\n' % (instance(h), t))
            else:
                for t in recent:
                    out.write('up{instance="%s",job="node"} 1 %d\n' % (instance(h), t))
        out.write("# EOF\n")


def query(base, expr):
    url = base + "api/v1/query?" + urllib.parse.urlencode({"query": expr})
    with urllib.request.urlopen(url, timeout=10) as r:
        return r.read().decode()


def busy(n):
    """n processes that keep a processor each busy; ended by their pids."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(n)]


def cpu_ms_of(pid):
    try:
        fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def run_program(program, base, pid, runs):
    """`program --json --from base` RUNS times: (wall, processor, server) ms each."""
    rows = []
    env = dict(os.environ, VOLMETER_TIMEOUT="10000")
    for _ in range(runs):
        before = os.times()
        server0 = cpu_ms_of(pid)
        t0 = time.perf_counter()
        out = subprocess.run([program, "--json", "--from", base], capture_output=True, env=env)
        wall = (time.perf_counter() - t0) * 1000
        after = os.times()
        if out.returncode != 0:
            return None, out.stderr.decode(errors="replace").strip()
        cpu = ((after.children_user - before.children_user) + (after.children_system - before.children_system)) * 1000
        rows.append((wall, cpu, cpu_ms_of(pid) - server0))
    drives = out.stdout.count(b'"mount":')
    filling = out.stdout.count(b'"full_in_days":') - out.stdout.count(b'"full_in_days":null')
    return rows, "%d records, %d with a day they are full" % (drives, filling)


def measure(benches, base, pid, runs, rounds, programs=()):
    """Each bench program RUNS times, the programs taking turns for ROUNDS
    rounds; per program the medians of wall, processor and the server's
    processor time over all its runs."""
    per = {b: [] for b in list(programs) + list(benches)}
    found = ""
    for _ in range(rounds):
        for program in programs:
            rows, what = run_program(program, base, pid, runs)
            if rows is None:
                return None, what
            per[program] += rows
            per["what"] = what
        for b in benches:
            out = subprocess.run([b, base, str(runs), str(pid)], capture_output=True, text=True)
            if out.returncode != 0:
                return None, out.stderr.strip()
            for line in out.stdout.splitlines():
                if line.startswith("run "):
                    per[b].append(tuple(float(x) for x in line.split()[1:]))
                elif line.startswith("fleet:"):
                    found = line
    return per, found


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("bench", nargs="+", help="fleet_bench programs, measured by turns")
    ap.add_argument("--program", action="append", default=[],
                    help="volmeter, run as VOLMETER --json --from URL by turns with the rest (may be given again)")
    ap.add_argument("--runs", type=int, default=5, help="calls per turn")
    ap.add_argument("--rounds", type=int, default=4, help="turns of each program")
    ap.add_argument("--hosts", type=int, default=1000)
    ap.add_argument("--fs", type=int, default=10, help="filesystems per host")
    ap.add_argument("--down", type=int, default=10, help="hosts that are down")
    args = ap.parse_args()
    for tool in (PROMETHEUS, PROMTOOL):
        if not os.path.exists(tool):
            print("skipped: no %s" % tool)
            return 0
    for v in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
        os.environ.pop(v, None)
    work = tempfile.mkdtemp(prefix="fleet-bench-")
    prometheus = None
    loaders = []
    try:
        now = int(time.time())
        t0 = time.perf_counter()
        om = os.path.join(work, "fleet.om")
        write_fleet(om, args.hosts, args.fs, args.down, now)
        data = os.path.join(work, "data")
        subprocess.run([PROMTOOL, "tsdb", "create-blocks-from", "openmetrics", om, data], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.unlink(om)
        with open(os.path.join(work, "prometheus.yml"), "w") as cfg:
            cfg.write("global:\n  scrape_interval: 1m\n")
        port = free_port()
        base = "http://127.0.0.1:%d/" % port
        log = open(os.path.join(work, "prometheus.log"), "w")
        prometheus = subprocess.Popen([PROMETHEUS, "--config.file=" + os.path.join(work, "prometheus.yml"),
                                       "--storage.tsdb.path=" + data, "--web.listen-address=127.0.0.1:%d" % port,
                                       "--log.level=warn"], stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        served = False
        for _ in range(600):
            try:
                if '"value"' in query(base, "count(node_filesystem_size_bytes)"):
                    served = True
                    break
            except OSError:
                pass
            time.sleep(0.1)
        if not served:
            print("skipped: Prometheus did not serve the fleet: " + open(os.path.join(work, "prometheus.log")).read()[-500:])
            return 0
        print("a fleet of %d hosts x %d filesystems (%d down) loaded into Prometheus in %.1f s" % (
            args.hosts, args.fs, args.down, time.perf_counter() - t0))
        half = max(1, (os.cpu_count() or 2) // 2)
        for load, label in ((0, "quiet machine"), (half, "%d of %d processors busy" % (half, os.cpu_count()))):
            loaders = busy(load)
            per, found = measure(args.bench, base, prometheus.pid, args.runs, args.rounds, args.program)
            for p in loaders:
                p.kill()
                p.wait()
            loaders = []
            if per is None:
                print("a run failed: " + found)
                return 0
            print("%s, %s:" % (found, label))
            what = per.pop("what", "")
            for b, rows in per.items():
                if b in args.program:
                    print("  %-40s volmeter --json --from wall %6.1f ms (%.1f-%.1f), processor %6.1f ms, Prometheus's"
                          " processor %4.0f ms (median of %d; %s)" % (
                              b, statistics.median(r[0] for r in rows), min(r[0] for r in rows),
                              max(r[0] for r in rows), statistics.median(r[1] for r in rows),
                              statistics.median(r[2] for r in rows), len(rows), what))
                    continue
                wall = statistics.median(r[0] for r in rows)
                cpu = statistics.median(r[1] for r in rows)
                server = statistics.median(r[2] for r in rows)
                print("  %-40s survey_fleet wall %6.1f ms (%.1f-%.1f), processor %6.1f ms, Prometheus's processor %4.0f ms"
                      " (median of %d)" % (b, wall, min(r[0] for r in rows), max(r[0] for r in rows), cpu, server,
                                           len(rows)))
            sys.stdout.flush()
    finally:
        for p in loaders:
            p.kill()
            p.wait()
        if prometheus is not None:
            prometheus.send_signal(signal.SIGTERM)
            try:
                prometheus.wait(timeout=20)
            except subprocess.TimeoutExpired:
                prometheus.kill()
                prometheus.wait()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
