#!/bin/sh
# Prints a configuration for the freepats GUS patches from their file names
# ("NNN_Name.pat" in Tone_000 and Drum_000), for the render check and the
# benchmark:   bench/freepats_cfg.sh FREEPATS_DIR
set -eu
dir=${1:?usage: freepats_cfg.sh FREEPATS_DIR}
number() { n=$(printf '%s' "${1%%_*}" | sed 's/^0*//'); printf '%s' "${n:-0}"; }
printf 'dir %s\nbank 0\n' "$dir"
for f in "$dir"/Tone_000/[0-9][0-9][0-9]_*.pat; do
  b=$(basename "$f")
  printf '%s Tone_000/%s\n' "$(number "$b")" "$b"
done
printf 'drumset 0\n'
for f in "$dir"/Drum_000/[0-9][0-9][0-9]_*.pat; do
  b=$(basename "$f")
  printf '%s Drum_000/%s\n' "$(number "$b")" "$b"
done
