#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a while.
#   scripts/fuzz.sh            short runs (a few seconds each), as the tests do
#   scripts/fuzz.sh 600        ten minutes each
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-4}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVOLMETER_FUZZ=ON -DVOLMETER_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$(nproc)"
status=0
for target in build-fuzz/fuzz/fuzz_*; do
  name=${target##*/fuzz_}
  work=$(mktemp -d)
  corpus=fuzz/corpus/$name
  mkdir -p "$corpus"
  log=$work/log
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
     "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -artifact_prefix="$work/" "$work" "$corpus" >"$log" 2>&1; then
    runs=$(grep -Eo 'Done [0-9]+ runs' "$log" | grep -Eo '[0-9]+' || echo '?')
    echo "fuzz $name: $runs executions, no crash"
  else
    echo "fuzz $name: FAILED" >&2
    tail -40 "$log" >&2
    ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* 2>/dev/null >&2 || true
    status=1
  fi
  rm -rf "$work"
done
exit $status
