#!/usr/bin/env bash
# Builds VOLMETER and runs every test: the normal build, then the whole
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer; last
# the Windows build, its tests run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)

# The tests are switched on whatever an earlier scripts/run.sh configured,
# and a run that finds no test fails.
echo "== normal build"
cmake -S . -B build -G Ninja -DVOLMETER_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"

echo "== sanitizer build"
cmake -S . -B build-asan -G Ninja -DVOLMETER_TESTS=ON -DVOLMETER_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs"

echo "== fuzz targets, short runs"
scripts/fuzz.sh "${VOLMETER_FUZZ_SECONDS:-4}"

echo "== Windows build, its tests under Wine"
if why=$(scripts/windows.sh can); then
  scripts/windows.sh build
  scripts/windows.sh test
else
  echo "skipped: this machine cannot cross-build for Windows: $why"
fi
