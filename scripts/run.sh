#!/usr/bin/env bash
# Builds VOLMETER and starts it on this machine's drives.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build -G Ninja -DVOLMETER_TESTS=OFF >/dev/null
cmake --build build --target volmeter
exec build/volmeter "$@"
