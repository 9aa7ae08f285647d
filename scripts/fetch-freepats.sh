#!/usr/bin/env bash
# Fetches the freepats GUS patch set into a cache directory without
# installing the package: the .deb is downloaded and only its patch
# directory is extracted.
#
#   scripts/fetch-freepats.sh DIR
#
# leaves the patches under DIR/usr/share/midi/freepats/ (the tests look there
# through MELODUNE_FREEPATS_DIR=DIR/usr/share/midi/freepats, or in the
# default cache $HOME/.cache/melodune/freepats). Running it again when the
# set is already there does nothing.
set -euo pipefail
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
dest=$1
mkdir -p -- "$dest"
dest=$(cd -- "$dest" && pwd)
target="$dest/usr/share/midi/freepats"
if [ -d "$target" ] && [ -n "$(find "$target" -name '*.pat' -print -quit)" ]; then
  echo "freepats already in $target"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
cd "$work"
if ! apt-get download freepats >/dev/null 2>&1; then
  # The package lists may be missing on a fresh machine.
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  apt-get download freepats >/dev/null
fi
deb=$(ls -- *.deb | head -n 1)
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$dest" --wildcards './usr/share/midi/freepats/*'
count=$(find "$target" -name '*.pat' | wc -l)
echo "freepats: $count patches in $target"
