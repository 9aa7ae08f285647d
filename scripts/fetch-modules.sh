#!/bin/sh
# Fetches the tracker modules of a Debian data package into a cache
# directory (default ./.cache/modules/PACKAGE): the package is downloaded,
# not installed, and only its music directory is extracted. Prints the
# directory.
#   fetch-modules.sh tecnoballz-data|pingus-data [DEST]
set -eu
. "$(dirname "$0")/fetch-deb.sh"
pkg=${1:?package}
case "$pkg" in
    tecnoballz-data) inner=usr/share/games/tecnoballz/musics ;;
    pingus-data) inner=usr/share/games/pingus/data/music ;;
    *) echo "no module set known for $pkg" >&2; exit 1 ;;
esac
dest=${2:-./.cache/modules/$pkg}
mkdir -p "$dest"
# The marker is written last, so an interrupted run is redone rather than
# leaving a partial set that looks complete.
if [ -e "$dest/.complete" ]; then
    echo "$dest"
    exit 0
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/fetch-modules.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
deb=$(download_deb "$pkg" "$tmp") || exit 1
mkdir "$tmp/x"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$tmp/x" "./$inner" 2>/dev/null ||
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$tmp/x" "$inner"
find "$tmp/x/$inner" -maxdepth 1 -type f -exec cp {} "$dest/" \;
touch "$dest/.complete"
echo "$dest"
