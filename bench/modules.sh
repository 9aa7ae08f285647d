#!/usr/bin/env bash
# Renders tracker modules to WAV files with melodune and with openmpt123,
# both at 44100 Hz, several runs each, and prints a table of the median CPU
# time (user + system) and the peak memory of each and their ratio.
#
#   bench/modules.sh [runs] [module ...]
# Without modules it takes the MOD files of tecnoballz-data
# (scripts/fetch-modules.sh) and those of ../shared/modules when present.
# Needs: openmpt123 (apt-get install --no-install-recommends openmpt123) and
# GNU time (/usr/bin/time).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
shift || true
mods=("$@")
if [ ${#mods[@]} -eq 0 ]; then
  dir=$(./scripts/fetch-modules.sh tecnoballz-data "$PWD/.cache/modules/tecnoballz-data" | tail -n 1)
  mapfile -t mods < <(ls "$dir"/*.mod; ls ../shared/modules/*.mod 2>/dev/null || true)
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMELODUNE_TESTS=OFF >/dev/null
cmake --build build-bench -j8 --target melodune >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Modules carry their own samples: the configuration names nothing.
cfg="$out/empty.cfg"
: > "$cfg"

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

printf '| module | melodune s | openmpt123 s | ratio | melodune MiB | openmpt123 MiB |\n|---|---|---|---|---|---|\n'
for f in "${mods[@]}"; do
  # openmpt123 writes its file next to the module: a copy in the scratch
  # directory keeps the source tree clean.
  cp "$f" "$out/in.mod"
  read -r mt mm < <(measure env MELODUNE_NO_START_DELAY=1 ./build-bench/melodune -c "$cfg" -Ow -o "$out/m.wav" "$f")
  read -r ot om < <(measure openmpt123 --quiet --render --force --samplerate 44100 "$out/in.mod")
  ratio=$(awk "BEGIN{ if ($mt > 0) printf \"%.2f\", $ot / $mt; else print \"-\" }")
  printf '| %s | %s | %s | %s | %s | %s |\n' "$(basename "$f")" "$mt" "$ot" "$ratio" "$mm" "$om"
done
