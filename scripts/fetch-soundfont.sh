#!/bin/sh
# Fetches the reference General MIDI bank TimGM6mb.sf2 into a cache
# directory (default ./.cache/sf2). The Debian package is downloaded, not
# installed: only the .sf2 file is extracted from it. A second run reuses
# the file already there.
set -eu
. "$(dirname "$0")/fetch-deb.sh"

dest=${1:-./.cache/sf2}
file=TimGM6mb.sf2
member=./usr/share/sounds/sf2/$file

mkdir -p "$dest"
if [ -s "$dest/$file" ]; then
    echo "$dest/$file"
    exit 0
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/fetch-sf2.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM

deb=$(download_deb timgm6mb-soundfont "$tmp") || exit 1
mkdir "$tmp/x"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$tmp/x" "$member"
# Move into place only when complete, so an interrupted run leaves nothing
# half-written.
cp "$tmp/x/$member" "$dest/$file.part"
mv "$dest/$file.part" "$dest/$file"
echo "$dest/$file"
