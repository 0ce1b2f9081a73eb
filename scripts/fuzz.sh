#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a while, all at once.
#   scripts/fuzz.sh            short runs (a few seconds each), as the tests do
#   scripts/fuzz.sh 600        ten minutes each
# A crash leaves its input in build-fuzz/crashes/<target>/; replay it with
#   build-fuzz/fuzz/fuzz_<target> build-fuzz/crashes/<target>/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-4}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVOLMETER_FUZZ=ON -DVOLMETER_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf build-fuzz/crashes

run_one() {
  local target=$1 name=${1##*/fuzz_}
  local corpus=fuzz/corpus/$name found=$work/$name
  mkdir -p "$corpus" "$found/new" "$found/artifacts"
  # New inputs go to a scratch folder: the corpus in the repository stays
  # the small seed set.
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
     "$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$found/artifacts/" "$found/new" "$corpus" >"$found/log" 2>&1; then
    local runs
    runs=$(grep -Eo 'Done [0-9]+ runs' "$found/log" | grep -Eo '[0-9]+' || echo '?')
    echo "fuzz $name: $runs executions in ${seconds} s, no crash" >"$found/result"
  else
    {
      echo "fuzz $name: FAILED"
      grep -E 'guarantee broken|ERROR: |SUMMARY' "$found/log" | head -5
      tail -30 "$found/log"
    } >"$found/result"
    mkdir -p build-fuzz/crashes/"$name"
    cp "$found"/artifacts/* build-fuzz/crashes/"$name"/ 2>/dev/null || true
    echo "  input kept in build-fuzz/crashes/$name/" >>"$found/result"
    return 1
  fi
}

pids=()
names=()
for target in build-fuzz/fuzz/fuzz_*; do
  run_one "$target" &
  pids+=($!)
  names+=("${target##*/fuzz_}")
done
status=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || status=1
  cat "$work/${names[$i]}/result"
done
exit $status
