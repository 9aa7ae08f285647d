#!/usr/bin/env bash
# The main job: install the build packages, build melodune, fetch the
# TimGM6mb General MIDI bank (extracted from its Debian package, never
# installed), write a configuration that uses it, and render the bundled demo
# song to a WAV file. A second run reuses the build and the bank.
#
#   scripts/demo.sh [output.wav]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-demo.wav}

echo "== installing build packages (if missing)"
./scripts/setup-deps.sh

echo "== fetching the General MIDI bank"
sf2=$(./scripts/fetch-soundfont.sh "$PWD/.cache/sf2" | tail -n 1)
echo "   $sf2"

# A build directory of its own: the test builds (build/, build-asan/) keep
# their settings.
echo "== building in build-demo/"
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DMELODUNE_TESTS=OFF >/dev/null
cmake --build build-demo -j"$(nproc)" --target melodune >/dev/null

cfg=.cache/demo.cfg
printf 'soundfont "%s"\n' "$sf2" > "$cfg"
echo "== configuration: $cfg"

echo "== rendering examples/demo.mid to $out"
# MELODUNE_NO_START_DELAY=1 skips the program's one-second pause before
# playing.
MELODUNE_NO_START_DELAY=1 ./build-demo/melodune -c "$cfg" -Ow -o "$out" examples/demo.mid
ls -l "$out"
