#!/usr/bin/env bash
# Installs the Debian packages a purpose needs, when missing:
#   scripts/deps.sh build   building and running the program (scripts/run.sh)
#   scripts/deps.sh test    that, and the tests, fuzzers and benchmarks
#   scripts/deps.sh windows the Windows cross build and Wine to test it
# With --can first, installs nothing: says what is missing and fails where
# this user could not install it.
set -euo pipefail
can=false
if [ "${1:-}" = --can ]; then can=true; shift; fi
purpose=${1:-test}
build=(build-essential cmake ninja-build pkg-config curl xz-utils libncurses-dev libblkid-dev libmount-dev libsqlite3-dev
       libcurl4-openssl-dev nlohmann-json3-dev)
test=(clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev python3
      tmux fuse3 libfuse3-dev util-linux e2fsprogs groff-base hyperfine duf
      python3-jsonschema prometheus prometheus-node-exporter btrfs-progs xfsprogs squashfs-tools acl openssl)
case $purpose in
  build) packages=("${build[@]}") ;;
  test) packages=("${build[@]}" "${test[@]}") ;;
  windows) packages=(g++-mingw-w64-x86-64-posix wine64 googletest tmux fuse3 libfuse3-dev cmake ninja-build pkg-config curl) ;;
  *) echo "usage: scripts/deps.sh [--can] build|test|windows" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if $can; then
  if [ ${#missing[@]} -ne 0 ] && [ "$(id -u)" -ne 0 ]; then
    echo "not root, and missing: ${missing[*]}"
    exit 1
  fi
  exit 0
fi
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
  else
    echo "Please install: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi
[ "$purpose" = windows ] || "$(dirname "$0")"/static-libmount.sh
