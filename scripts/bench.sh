#!/usr/bin/env bash
# Builds the benchmarks and prints every figure in one run: the core on the
# simulated PC, the terminal writer, volmeter /A against df and duf, the
# bytes the program writes to a terminal (first screen at three sizes, with
# this machine's drives and with twelve, a move, leaving), the time to the
# first complete screen, volmeter /A and
# --json against df and duf interleaved on labelled ext4, tmpfs and 1,500
# mounts, the file of kept PATH listings read back, the history read beside
# 1,100 other mount points and by the journal's length, the history
# database's own costs, the fleet of 1,000 hosts read from a real
# Prometheus, and the processor time while idle.
# Figures only; nothing here passes or fails on a timing.
#   scripts/bench.sh            (BENCH_RUNS=30 repeated runs per tool)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
runs=${BENCH_RUNS:-30}
build=build-bench
cmake -S . -B "$build" -G Ninja -DVOLMETER_BENCH=ON -DVOLMETER_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

section() { printf '\n== %s\n' "$1"; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "VOLMETER benchmarks on $(nproc) cores, $(uname -sr), $(date -u '+%Y-%m-%d %H:%M UTC')"

section "core on the simulated PC: survey and full redraw into the cell buffer, 26 drives"
"$build"/bench/core/core_bench --benchmark_min_time=0.2 2>/dev/null | grep -E '^(BM_|Benchmark|-)' | tee "$out/core"

section "terminal: bytes the changed-cell flush writes (xterm-256color)"
"$build"/bench/term/term_writer_bench --benchmark_min_time=0.2 2>/dev/null | grep -vE '^(\*\*\*|Running|Run on|CPU Caches|  L[123]|Load Average)' | tee "$out/term" || true

section "volmeter /A, df -B1, duf -json on the same mounts; first complete screen in tmux"
python3 bench/core/tools_bench.py "$build"/volmeter "$build"/VOLMETER.HLP "$runs" | tee "$out/tools" || true

section "volmeter /A and --json against df -B1 and duf -json, interleaved: labelled ext4 and tmpfs, long and short PATH, 1,500 mounts"
BENCH_RUNS=$runs "$build"/bench/drives/bench_drives_vs_df | tee "$out/drives" || true

section "the file of kept PATH listings read back, as every run along PATH reads it (this machine's PATH folders)"
"$build"/bench/drives/listings_bench --benchmark_min_time=0.2 2>/dev/null | grep -E '^(BM_|Benchmark|-)' | tee "$out/listings" || true

section "volmeter --json, duf -json, df -B1 on the same mounts: wall time and peak memory"
python3 bench/report/json_bench.py "$build"/volmeter "$runs" | tee "$out/json" || true

section "the history read: --json and --check of six drives beside 1,100 other mount points against no history; by the journal's length"
BENCH_RUNS=$runs "$build"/bench/report/history_bench | tee "$out/history" || true

section "the history database itself: reads beside 1,100 others, a store, the daily check, 0 to 1,000,000 journal lines"
"$build"/bench/history/history_db_bench | tee "$out/history_db" || true

section "a fleet of 1,000 hosts x 10 filesystems loaded into a real Prometheus: volmeter --json --from and survey_fleet by turns, quiet and with half the processors busy"
if [ -x "$build"/bench/fleet/fleet_bench ]; then
  python3 bench/fleet/fleet_bench.py "$build"/bench/fleet/fleet_bench --program "$build"/volmeter | tee "$out/fleet" || true
fi

section "the program in a pseudo-terminal: bytes written at three sizes, with this machine's drives and with 12 tmpfs drives; processor time while idle (about 20 s)"
python3 bench/term/pty_bench.py "$build"/volmeter --drives 12 | tee "$out/pty" || true

section "time from start to the first complete screen in tmux"
for size in 80x25 80x24; do
  python3 bench/term/first_screen.py --runs "$(( runs / 2 > 5 ? runs / 2 : 5 ))" --size "$size" "$build"/volmeter | tee -a "$out/first" || true
done

section "summary"
awk '/^BM_Survey26Drives /{printf "  survey of 26 drives (simulated PC)            %s %s\n", $2, $3}
     /^BM_FullRedraw26Drives /{printf "  full redraw into the cell buffer, 26 drives   %s %s\n", $2, $3}' "$out/core" || true
awk '/^BM_ScreenBytes\/drives:/{match($0, /drives:[0-9]+\/cols:[0-9]+\/rows:[0-9]+/); split(substr($0, RSTART, RLENGTH), a, /[:\/]/);
       match($0, /first screen [0-9]+ bytes, move [0-9]+/); split(substr($0, RSTART, RLENGTH), b, " ");
       printf "  changed-cell flush (simulated PC), %2s drives, %-7s first screen %s bytes, move %s\n", a[2], a[4] "x" a[6], b[3], b[6]}' "$out/term" || true
printf '  changed-cell flush, whole frame of a pattern  %s bytes\n' "$(grep -E '^BM_Frame/full:1 ' "$out/term" | grep -Eo 'bytes=[0-9.]+k?' | cut -d= -f2)"
awk '/^ *[0-9]+ x +[0-9]+(, [0-9]+ drives)?: first screen/{
       line = $0; gsub(/,/, "", line); split(line, f, " "); size = f[1] "x" f[3]; sub(/:$/, "", size);
       if (line ~ / drives:/) size = size ", " f[4] " drives";
       match(line, /first screen +[0-9]+/); first = substr(line, RSTART + 13, RLENGTH - 13);
       match(line, /\(Up\) +[0-9]+/); move = substr(line, RSTART + 5, RLENGTH - 5);
       match(line, /\(Esc\) +[0-9]+/); leave = substr(line, RSTART + 6, RLENGTH - 6);
       gsub(/ /, "", first); gsub(/ /, "", move); gsub(/ /, "", leave);
       printf "  in a pseudo-terminal, %-17s      first screen %s bytes, move %s, leaving %s\n", size, first, move, leave}' "$out/pty" || true
awk '/^time to the first complete screen in tmux/{match($0, /\(([0-9x]+)\)/); size = substr($0, RSTART + 1, RLENGTH - 2); match($0, /: [0-9.]+ ms median/); printf "  first complete screen in tmux, %-6s        %s\n", size, substr($0, RSTART + 2, RLENGTH - 9)}' "$out/first" || true
awk '/^  volmeter \/A /{printf "  volmeter /A wall time                         %s ms; %s x df, %s x duf\n", $3, $5, $6}
     /^  memory ratios/{sub(/^  memory ratios: /, ""); printf "  peak memory                                   %s\n", $0}
     /^time to the first complete screen/{match($0, /: [0-9.]+ ms/); printf "  first complete screen in tmux                 %s\n", substr($0, RSTART + 2, RLENGTH - 2)}' "$out/tools" || true
awk '/^  ratios volmeter --json/{sub(/^  ratios volmeter --json: /, ""); printf "  volmeter --json                               %s\n", $0}' "$out/json" || true
# Side by side, interleaved: the ratios of the drives bench.
awk '/^ratio /{sub(/^ratio /, ""); k = $1; sub(/^[^ ]+ /, "");
       split($0, part, ": "); printf "  %-45s %s\n", k ": " part[1], part[2]}' "$out/drives" || true
awk '/^BM_ParseKeptListings /{match($0, /bytes=[0-9.]+k?/); b = substr($0, RSTART + 6, RLENGTH - 6); match($0, /names=[0-9.]+k?/);
       printf "  kept listings read back (%s bytes, %s names) %s %s\n", b, substr($0, RSTART + 6, RLENGTH - 6), $2, $3}' "$out/listings" || true
awk '/^ratio history-read /{sub(/^ratio history-read /, ""); split($0, part, ": "); printf "  %-45s %s\n", "history read, " part[1], part[2]}
     /^ratio history-lines-/{sub(/^ratio history-lines-/, ""); split($0, part, ": "); printf "  %-45s %s\n", "history of " part[1] " journal lines", part[2]}' "$out/history" || true
awk '/^a store of six rows \(in process\), beside 1,100:/{printf "  %-45s %s ms wall\n", "history store of six rows beside 1,100", $10}' "$out/history_db" || true
awk '/^fleet: .*, quiet machine:/{q = "quiet"; next} /^fleet: .*busy:/{match($0, /[0-9]+ of [0-9]+ processors busy/); q = substr($0, RSTART, RLENGTH); next}
     q && / wall /{what = /volmeter --json --from/ ? "volmeter --json --from, 1,000 hosts x 10 fs" : "survey_fleet, 1,000 hosts x 10 filesystems";
       match($0, /wall +[0-9.]+ ms/); w = substr($0, RSTART + 5, RLENGTH - 5); sub(/^ +/, "", w);
       match($0, /processor +[0-9.]+ ms/); c = substr($0, RSTART + 10, RLENGTH - 10); sub(/^ +/, "", c);
       printf "  %-45s wall %s, processor %s (%s)\n", what, w, c, q}' "$out/fleet" 2>/dev/null || true
awk '/^CPU, 10 idle seconds/{printf "  processor time while idle                     %s s over %s s\n", $5, $8}' "$out/pty" || true
