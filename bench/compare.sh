#!/usr/bin/env bash
# Renders songs to WAV files with melodune and with FluidSynth, using the
# same SoundFont at 44100 Hz, several runs each, and prints a table of the
# best time and the peak memory of each and their ratio.
#
#   bench/compare.sh [runs] [song.mid ...]
# Without songs it takes every song of the openmsx set (scripts/fetch-openmsx.sh).
# Needs: fluidsynth (apt-get install --no-install-recommends fluidsynth
# musescore-general-soundfont-small) and GNU time (/usr/bin/time).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
shift || true
songs=("$@")
if [ ${#songs[@]} -eq 0 ]; then
  dir=$(./scripts/fetch-openmsx.sh "$PWD/.cache/openmsx" | tail -n 1)
  mapfile -t songs < <(ls "$dir"/*.mid)
fi
sf2=$(./scripts/fetch-soundfont.sh "$PWD/.cache/sf2" | tail -n 1)
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMELODUNE_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target melodune >/dev/null
cfg=$(mktemp)
printf 'soundfont %s\n' "$sf2" > "$cfg"
out=$(mktemp -d)
trap 'rm -rf "$out" "$cfg"' EXIT

# best wall time in seconds and peak resident MiB of a command over $runs runs
measure() {
  local best="" mem=0 t m
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$out/time" "$@" >/dev/null 2>&1 || true
    read -r t m < "$out/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    [ "$m" -gt "$mem" ] && mem=$m
  done
  printf '%s %s\n' "$best" "$((mem / 1024))"
}

printf '| song | melodune s | FluidSynth s | ratio | melodune MiB | FluidSynth MiB |\n|---|---|---|---|---|---|\n'
for s in "${songs[@]}"; do
  read -r mt mm < <(measure env MELODUNE_NO_START_DELAY=1 ./build-bench/melodune -c "$cfg" -Ow -o "$out/m.wav" "$s")
  read -r ft fm < <(measure fluidsynth -ni -q -r 44100 -F "$out/f.wav" "$sf2" "$s")
  ratio=$(awk "BEGIN{ if ($mt > 0) printf \"%.2f\", $ft / $mt; else print \"-\" }")
  printf '| %s | %s | %s | %s | %s | %s |\n' "$(basename "$s")" "$mt" "$ft" "$ratio" "$mm" "$fm"
done
