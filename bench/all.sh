#!/usr/bin/env bash
# Every comparison with a peer, in one run on one machine, summed up in one
# Markdown table:
#
#   bench/all.sh [-r RUNS] [-c CPU]
#
#   MIDI songs      melodune against FluidSynth on TimGM6mb and against
#                   WildMIDI on freepats (bench/compare.sh), the 31 songs of
#                   openttd-openmsx
#   tracker modules melodune against openmpt123 --render (bench/modules.sh)
#   inflate         the program's inflater against zlib (bench/inflate.sh)
#
# Every run is pinned to one core (-c, default the last one), so that the
# sides meet the same caches and clock; times are CPU seconds (user +
# system), the median of RUNS runs (3 by default), except inflate's, which
# is the best wall time of the runs of a single-threaded decoder. Each
# comparison's own table is printed first (to standard error), then the
# summary (to standard output). The ratio is the peer's time over
# melodune's: above 1, melodune is faster.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
runs=3
cpu=$(($(nproc) - 1))
while getopts "r:c:" o; do
  case $o in
    r) runs=$OPTARG ;;
    c) cpu=$OPTARG ;;
    *) exit 2 ;;
  esac
done
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMELODUNE_TESTS=OFF >/dev/null
cmake --build build-bench -j8 --target melodune melodune_inflate_bench >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
pin=(taskset -c "$cpu")

"${pin[@]}" bench/compare.sh -r "$runs" -b build-bench/melodune -t sf > "$out/sf.md"
"${pin[@]}" bench/compare.sh -r "$runs" -b build-bench/melodune -t gus > "$out/gus.md"
"${pin[@]}" bench/modules.sh "$runs" > "$out/modules.md"
"${pin[@]}" bench/inflate.sh "" "$runs" > "$out/inflate.txt"
cat "$out/sf.md" "$out/gus.md" "$out/modules.md" "$out/inflate.txt" >&2

# "count median lowest highest" of the ratio column (the fifth field) of a
# table of items.
ratios() {
  awk -F'|' '$5 ~ /^ *[0-9.]+ *$/ { print $5 + 0 }' "$1" | sort -n |
    awk '{ v[NR] = $1 } END { printf "%d %.2f %.2f %.2f\n", NR, v[int((NR + 1) / 2)], v[1], v[NR] }'
}
# MB/s of a line of the inflate output.
rate() { grep "^$1" "$out/inflate.txt" | sed -e 's/.*, \([0-9.]*\) MB\/s/\1/'; }

fs=$(fluidsynth --version 2>/dev/null | awk '/^FluidSynth/ { print $NF; exit }')
wm=$(wildmidi -v 2>/dev/null | awk '/^WildMidi/ { print $2; exit }')
om=$(openmpt123 --version 2>/dev/null | awk '/^openmpt123/ { sub(/^v/, "", $2); sub(/,$/, "", $2); print $2; exit }')
read -r n1 m1 l1 h1 < <(ratios "$out/sf.md")
read -r n2 m2 l2 h2 < <(ratios "$out/gus.md")
read -r n3 m3 l3 h3 < <(ratios "$out/modules.md")
mel_mem=$(rate "inflate from memory")
mel_file=$(rate "open_file on")
zl=$(rate "zlib:")
inf=$(awk "BEGIN { printf \"%.2f\", $mel_mem / $zl }")
inf_file=$(awk "BEGIN { printf \"%.2f\", $mel_file / $zl }")

echo "| comparison | items | melodune | peer | ratio median | lowest | highest |"
echo "|---|---|---|---|---|---|---|"
echo "| MIDI on TimGM6mb | $n1 openmsx songs | defaults: 25-point Gauss interpolation, freeverb, chorus, pre-resampling cache | FluidSynth $fs defaults: 4th-order interpolation, reverb and chorus on, 256 voices | $m1 | $l1 | $h1 |"
echo "| MIDI on freepats | $n2 openmsx songs | the same defaults | WildMIDI $wm defaults: linear interpolation, no reverb | $m2 | $l2 | $h2 |"
echo "| tracker modules | $n3 modules | defaults: the module's voices through the same engine (Gauss, freeverb, chorus) | openmpt123 $om \`--render\` defaults: 8-tap windowed-sinc interpolation, no effects | $m3 | $l3 | $h3 |"
echo "| inflate | one 50 MB gzip file | own inflater from memory ($inf_file through \`open_file\` on the .gz) | zlib through Python, 64 KiB pieces | $inf | - | - |"
echo
echo "$(date -u +%Y-%m-%d), $(nproc)-core machine, all runs pinned to core $cpu, $runs runs per item."
