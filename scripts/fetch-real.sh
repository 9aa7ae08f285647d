#!/bin/sh
# Fetches all the real material the tests play into the cache directory
# where they look for it (default ./.cache of the repository): the General
# MIDI songs of openttd-openmsx, the reference bank TimGM6mb.sf2, the
# freepats GUS patch set and the module sets of tecnoballz-data and
# pingus-data. Each package is
# downloaded and only its data files are extracted; nothing is installed.
# The tests fetch on their own when the material is missing; fetching first
# keeps them from waiting on one another and makes a failed download an
# error here instead of a row of skipped tests.
#
#   fetch-real.sh [CACHE]    exit status 1 when anything could not be had
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cache=${1:-$(dirname "$here")/.cache}
mkdir -p "$cache"
# The same lock as the tests': two fetches of one set never overlap.
lock="flock $cache/fetch.lock"
failed=""

count() { find "$1" -maxdepth 1 -type f ! -name '.*' | wc -l; }

if dir=$($lock "$here/fetch-openmsx.sh" "$cache/openmsx"); then
    echo "openttd-openmsx: $(count "$dir") songs in $dir"
else
    failed="$failed openttd-openmsx"
fi
if sf2=$($lock "$here/fetch-soundfont.sh" "$cache/sf2"); then
    echo "timgm6mb-soundfont: $sf2"
else
    failed="$failed timgm6mb-soundfont"
fi
if $lock "$here/fetch-freepats.sh" "$cache/freepats" >/dev/null; then
    echo "freepats: $(find "$cache/freepats/usr/share/midi/freepats" -name '*.pat' | wc -l) patches in $cache/freepats/usr/share/midi/freepats"
else
    failed="$failed freepats"
fi
for pkg in tecnoballz-data pingus-data; do
    if dir=$($lock "$here/fetch-modules.sh" "$pkg" "$cache/modules/$pkg"); then
        echo "$pkg: $(count "$dir") modules in $dir"
    else
        failed="$failed $pkg"
    fi
done
if [ -n "$failed" ]; then
    echo "could not fetch:$failed" >&2
    exit 1
fi
