#!/bin/sh
# Fetches the General MIDI songs of the Debian package openttd-openmsx into a
# cache directory (default ./.cache/openmsx): the package is downloaded, not
# installed, and only its .mid files are extracted. Prints the directory.
set -eu
. "$(dirname "$0")/fetch-deb.sh"
dest=${1:-./.cache/openmsx}
mkdir -p "$dest"
# The marker is written last, so an interrupted run is redone rather than
# leaving a partial set that looks complete.
if [ -e "$dest/.complete" ]; then
    echo "$dest"
    exit 0
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/fetch-openmsx.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
deb=$(download_deb openttd-openmsx "$tmp") || exit 1
mkdir "$tmp/x"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$tmp/x" --wildcards '*.mid'
find "$tmp/x" -name '*.mid' -exec cp {} "$tmp/" \;
for f in "$tmp"/*.mid; do mv "$f" "$dest/"; done
touch "$dest/.complete"
echo "$dest"
