#!/usr/bin/env bash
# Whole renders side by side with two peers, in CPU seconds (user + system,
# the median of several runs) and peak memory:
#
#   bench/compare.sh [-r RUNS] [-b BINARY] [-m OPTIONS] [-t sf|gus|voices|all] [song.mid ...]
#
#   sf      melodune and FluidSynth on the TimGM6mb SoundFont, both at their
#           defaults (melodune: 25-point Gauss, freeverb, chorus, the
#           pre-resampling cache; FluidSynth: 4th-order interpolation, reverb
#           and chorus on, 256 voices)
#   gus     melodune at its defaults and WildMIDI at its defaults (linear
#           interpolation, no reverb) on the freepats GUS patches
#   voices  melodune alone on synthetic songs that hold 16, 64 and 256
#           notes for 20 seconds, to show how the cost grows with them
#
# Every side renders to a 44100 Hz 16-bit stereo WAV file. Without songs the
# 31 songs of openttd-openmsx are taken (scripts/fetch-openmsx.sh). The
# binary is built (Release) into build-bench unless -b names one. Peers:
# apt-get install --no-install-recommends fluidsynth wildmidi (used as
# peers only); freepats from scripts/fetch-real.sh (.cache/freepats), else
# "$HOME/.cache/melodune/freepats" or MELODUNE_FREEPATS_DIR. Prints one
# Markdown table per comparison, with the medians and the extremes of the
# ratios (peer CPU over melodune CPU: above 1, melodune is faster). -m adds
# options to every melodune render (the peers stay at their defaults), for
# example -m -EFresamp=d: no interpolation at all, a bound no interpolation
# kernel can beat.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
runs=3
bin=""
tables=all
mel_opts=""
while getopts "r:b:m:t:" o; do
  case $o in
    r) runs=$OPTARG ;;
    b) bin=$(realpath "$OPTARG") ;;
    m) mel_opts=$OPTARG ;;
    t) tables=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
songs=("$@")
if [ ${#songs[@]} -eq 0 ]; then
  dir=$(./scripts/fetch-openmsx.sh "$PWD/.cache/openmsx" | tail -n 1)
  mapfile -t songs < <(ls "$dir"/*.mid)
fi
if [ -z "$bin" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMELODUNE_TESTS=OFF >/dev/null
  cmake --build build-bench -j"$(nproc)" --target melodune >/dev/null
  bin=$PWD/build-bench/melodune
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export out bin mel_opts

# median CPU seconds and peak resident MiB of a command over $runs runs
measure() {
  : > "$out/cpu"
  local mem=0 u s m
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%U %S %M' -o "$out/time" "$@" >/dev/null 2>&1 || true
    read -r u s m < "$out/time"
    awk "BEGIN { printf \"%.2f\\n\", $u + $s }" >> "$out/cpu"
    [ "$m" -gt "$mem" ] && mem=$m
  done
  printf '%s %s\n' "$(sort -n "$out/cpu" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" "$((mem / 1024))"
}

# A table of songs against a peer: NAME PEER_LABEL, then the two commands
# as functions of the song (mel_cmd, peer_cmd).
table() {
  local label=$1
  printf '| song | melodune CPU s | %s CPU s | ratio | melodune MiB | %s MiB |\n|---|---|---|---|---|---|\n' \
    "$label" "$label"
  : > "$out/ratios"
  for s in "${songs[@]}"; do
    read -r mt mm < <(measure bash -c 'mel_cmd "$0"' "$s")
    read -r pt pm < <(measure bash -c 'peer_cmd "$0"' "$s")
    ratio=$(awk "BEGIN { if ($mt > 0) printf \"%.2f\", $pt / $mt; else print \"-\" }")
    echo "$ratio" >> "$out/ratios"
    printf '| %s | %s | %s | %s | %s | %s |\n' "$(basename "$s")" "$mt" "$pt" "$ratio" "$mm" "$pm"
  done
  sort -n "$out/ratios" | awk '{ v[NR] = $1 } END { printf "\nratio %s over melodune: median %s, lowest %s, highest %s\n\n", "'"$label"'", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

if [ "$tables" = all ] || [ "$tables" = sf ]; then
  sf2=$(./scripts/fetch-soundfont.sh "$PWD/.cache/sf2" | tail -n 1)
  printf 'soundfont %s\n' "$sf2" > "$out/sf.cfg"
  mel_cmd() { env MELODUNE_NO_START_DELAY=1 "$bin" -c "$out/sf.cfg" $mel_opts -Ow -o "$out/m.wav" "$1"; }
  peer_cmd() { fluidsynth -ni -q -r 44100 -F "$out/f.wav" "$sf2" "$1"; }
  export sf2
  export -f mel_cmd peer_cmd
  echo "### TimGM6mb: melodune against FluidSynth"
  echo
  table FluidSynth
fi

if [ "$tables" = all ] || [ "$tables" = gus ]; then
  fp=${MELODUNE_FREEPATS_DIR:-$PWD/.cache/freepats/usr/share/midi/freepats}
  [ -d "$fp/Tone_000" ] || fp=${MELODUNE_FREEPATS_DIR:-$HOME/.cache/melodune/freepats/usr/share/midi/freepats}
  bench/freepats_cfg.sh "$fp" > "$out/gus.cfg"
  mel_cmd() { env MELODUNE_NO_START_DELAY=1 "$bin" -c "$out/gus.cfg" $mel_opts -Ow -o "$out/m.wav" "$1"; }
  peer_cmd() { wildmidi -c "$out/gus.cfg" -r 44100 -o "$out/w.wav" "$1"; }
  export -f mel_cmd peer_cmd
  echo "### freepats: melodune against WildMIDI"
  echo
  table WildMIDI
fi

if [ "$tables" = all ] || [ "$tables" = voices ]; then
  sf2=$(./scripts/fetch-soundfont.sh "$PWD/.cache/sf2" | tail -n 1)
  printf 'soundfont %s\n' "$sf2" > "$out/sf.cfg"
  echo "### Notes held for 20 s (TimGM6mb, melodune at its defaults)"
  echo
  echo "Some instruments sound two voices a note; at most 256 voices sound at once."
  echo
  printf '| notes | CPU s | CPU s per note |\n|---|---|---|\n'
  for n in 16 64 256; do
    python3 bench/synthetic_songs.py --held "$n" "$out/v$n.mid"
    read -r t _ < <(measure env MELODUNE_NO_START_DELAY=1 "$bin" -c "$out/sf.cfg" $mel_opts -Ow -o "$out/m.wav" "$out/v$n.mid")
    printf '| %s | %s | %s |\n' "$n" "$t" "$(awk "BEGIN { printf \"%.4f\", $t / $n }")"
  done
  echo
fi
