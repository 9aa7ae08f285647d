#!/bin/sh
# Fetches the reference General MIDI bank TimGM6mb.sf2 into a cache
# directory (default ./.cache/sf2). The Debian package is downloaded, not
# installed: only the .sf2 file is extracted from it. A second run reuses
# the file already there.
set -eu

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

# apt-get warns when it downloads as root into a directory its sandbox user
# cannot reach; the log is shown only when the download fails.
(cd "$tmp" && apt-get download timgm6mb-soundfont >"$tmp/apt.log" 2>&1) || true
deb=$(ls "$tmp"/timgm6mb-soundfont_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
    cat "$tmp/apt.log" >&2
    echo "fetch-soundfont: download of timgm6mb-soundfont failed" >&2
    exit 1
fi
mkdir "$tmp/x"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$tmp/x" "$member"
# Move into place only when complete, so an interrupted run leaves nothing
# half-written.
cp "$tmp/x/$member" "$dest/$file.part"
mv "$dest/$file.part" "$dest/$file"
echo "$dest/$file"
