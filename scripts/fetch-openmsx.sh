#!/bin/sh
# Fetches the General MIDI songs of the Debian package openttd-openmsx into a
# cache directory (default ./.cache/openmsx): the package is downloaded, not
# installed, and only its .mid files are extracted. Prints the directory.
set -eu
dest=${1:-./.cache/openmsx}
mkdir -p "$dest"
if ls "$dest"/*.mid >/dev/null 2>&1; then
    echo "$dest"
    exit 0
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/fetch-openmsx.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
(cd "$tmp" && apt-get download openttd-openmsx >"$tmp/apt.log" 2>&1) || true
deb=$(ls "$tmp"/openttd-openmsx_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
    cat "$tmp/apt.log" >&2
    echo "fetch-openmsx: download of openttd-openmsx failed" >&2
    exit 1
fi
mkdir "$tmp/x"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$tmp/x" --wildcards '*.mid'
find "$tmp/x" -name '*.mid' -exec cp {} "$tmp/" \;
for f in "$tmp"/*.mid; do mv "$f" "$dest/"; done
echo "$dest"
