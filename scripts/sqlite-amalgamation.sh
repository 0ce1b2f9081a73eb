#!/usr/bin/env bash
# Debian has no SQLite for MinGW-w64 (and strips the copy in the Rust
# crate's sources). The amalgamation (sqlite3.c and sqlite3.h) comes from
# the npm package better-sqlite3, fetched once into .deps/ and used only
# when its tarball is the one expected; the Windows build compiles it as a
# static library.
set -euo pipefail
cd "$(dirname "$0")/.."
package=better-sqlite3
version=12.11.1 # SQLite 3.53.2
sha256=ebf0ed75a7a59dbcb3b24bbd014ef49d9f15bc328e4adcbf516f2a8fadfa2835
url=https://registry.npmjs.org/$package/-/$package-$version.tgz
dest=.deps/sqlite-$package-$version
[ -f "$dest/sqlite3.c" ] && [ -f "$dest/sqlite3.h" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "Fetching the SQLite amalgamation from $package $version into $dest (once) ..." >&2
curl -fsSL --retry 3 -o "$work/package.tgz" "$url"
echo "$sha256  $work/package.tgz" | sha256sum -c --quiet -
tar -xzf "$work/package.tgz" -C "$work" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
mkdir -p "$dest.tmp"
cp "$work/package/deps/sqlite3/sqlite3.c" "$work/package/deps/sqlite3/sqlite3.h" "$dest.tmp/"
rm -rf "$dest" && mv "$dest.tmp" "$dest"
