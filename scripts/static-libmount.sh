#!/usr/bin/env bash
# Debian ships libmount only as a shared library, and a dynamically linked
# volmeter spends half a millisecond more in the loader on every run (a
# third of a batch run). This builds the archive from the same util-linux
# release as Debian's libmount1 into .deps/ once; CMake links it where it
# finds it, and the shared library otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
version=2.38.1
sha256=60492a19b44e6cf9a3ddff68325b333b8b52b6c59ce3ebd6a0ecaa4c5117e84f
url=http://deb.debian.org/debian/pool/main/u/util-linux/util-linux_${version}.orig.tar.xz
dest=.deps/util-linux-$version
[ -f "$dest/lib/libmount.a" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "Building libmount $version as an archive into $dest (once) ..." >&2
curl -fsSL --retry 3 -o "$work/src.tar.xz" "$url"
# What was downloaded is built only when it is the release expected.
echo "$sha256  $work/src.tar.xz" | sha256sum -c --quiet -
mkdir "$work/src"
tar -xJf "$work/src.tar.xz" -C "$work/src" --strip-components=1
(cd "$work/src" &&
 ./configure -q --disable-all-programs --enable-libmount --enable-libblkid --disable-shared --enable-static \
   --without-selinux --without-udev --without-systemd --without-python --without-cryptsetup --without-econf \
   --disable-nls --disable-bash-completion --disable-asciidoc CFLAGS="-O2 -fPIC" >/dev/null &&
 make -s -j"$(nproc)" libmount.la >/dev/null)
mkdir -p "$dest.tmp/lib" "$dest.tmp/include"
cp "$work/src/.libs/libmount.a" "$work/src/.libs/libblkid.a" "$dest.tmp/lib/"
cp "$work/src/libmount/src/libmount.h" "$work/src/libblkid/src/blkid.h" "$dest.tmp/include/"
rm -rf "$dest" && mv "$dest.tmp" "$dest"
