#!/usr/bin/env bash
# Installs the Debian packages a purpose needs, when missing:
#   scripts/deps.sh build   building and running the program (scripts/run.sh)
#   scripts/deps.sh test    that, and the tests, fuzzers and benchmarks
set -euo pipefail
purpose=${1:-test}
build=(build-essential cmake ninja-build pkg-config curl xz-utils libncurses-dev libblkid-dev libmount-dev libsqlite3-dev
       libcurl4-openssl-dev nlohmann-json3-dev)
test=(clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev python3
      tmux fuse3 libfuse3-dev util-linux e2fsprogs groff-base hyperfine duf
      python3-jsonschema prometheus prometheus-node-exporter btrfs-progs xfsprogs squashfs-tools acl openssl)
case $purpose in
  build) packages=("${build[@]}") ;;
  test) packages=("${build[@]}" "${test[@]}") ;;
  *) echo "usage: scripts/deps.sh build|test" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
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
"$(dirname "$0")"/static-libmount.sh
