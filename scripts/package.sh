#!/usr/bin/env bash
# Makes, from the normal build in ./build (built first if needed; never a second build):
#   build/package/tessaly_{version}_amd64.deb            the Debian package a user installs
#   build/package/tessaly-{version}-linux-x86_64.zip     the update package: the pair taken out of
#                                                        that .deb, so an update installs the same
#                                                        stripped files
#   build/package/debug/{file}.debug                     the debug information taken off them
# With $TESSALY_UPDATE_SECRET_KEY naming a minisign secret key, the update package is signed
# too (minisign asks for the key's password) and its signature is written as the manifest's
# base64 "signature" beside it (.zip.sig.base64).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
out="$build/package"
say() { printf 'package: %s\n' "$*" >&2; }

"$root/scripts/build.sh" tessaly >&2
version=$(sed -n 's/^project(tessaly VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
rm -rf "$out"
mkdir -p "$out/debug"
say "making the Debian package from $build"
(cd "$build" && TESSALY_DEBUG_INFO="$out/debug" cpack -G DEB -B "$out" >&2)
deb="$out/tessaly_${version}_amd64.deb"
[ -f "$deb" ] || { say "cpack made no $deb" ; exit 1; }
rm -rf "$out/_CPack_Packages"

say "making the update package from the same files"
pair=$(mktemp -d)
trap 'rm -rf "$pair"' EXIT
dpkg-deb --fsys-tarfile "$deb" |
  tar -x -C "$pair" --strip-components=4 ./usr/lib/tessaly/tessaly \
    "./usr/lib/tessaly/libtessaly_desktop.so.$version"
update="$out/tessaly-${version}-linux-x86_64.zip"
(cd "$pair" && zip -q -9 -X "$update" tessaly "libtessaly_desktop.so.$version")
if [ -n "${TESSALY_UPDATE_SECRET_KEY:-}" ]; then
  minisign -S -s "$TESSALY_UPDATE_SECRET_KEY" -m "$update"
  base64 -w0 "$update.minisig" >"$update.sig.base64"
fi

for file in "$deb" "$update" "$pair/tessaly" "$pair/libtessaly_desktop.so.$version"; do
  say "$(du -b "$file" | awk '{printf "%s bytes (%.1f MiB)", $1, $1 / 1048576}') $(basename "$file")"
done
printf '%s\n' "$deb"
