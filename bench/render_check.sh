#!/usr/bin/env bash
# Byte-for-byte render check of two melodune binaries: every song of the
# check set is rendered by both at every setting of the set, on every vector
# path, as raw PCM, and the renders must be identical.
#
#   bench/render_check.sh [-j JOBS] [-s full|quick] [-p "portable sse4.1 avx2"] OLD NEW
#
# Songs: the 31 General MIDI songs of openttd-openmsx (scripts/fetch-openmsx.sh)
# and the synthetic songs of bench/synthetic_songs.py. Banks: TimGM6mb.sf2
# (scripts/fetch-soundfont.sh) at every setting, and the freepats GUS patches
# at a few settings when they are present (scripts/fetch-real.sh puts them in
# .cache/freepats; else "$HOME/.cache/melodune/freepats" or
# MELODUNE_FREEPATS_DIR). The settings
# cover every interpolation (and the widest and narrowest orders), every
# reverb and chorus mode, the delay, the noise shapers, mono and 8-bit and
# u-law output, another rate, the cache off, the voice filter off with the
# modulation envelope on, and a small polyphony. Paths: MELODUNE_SIMD
# (core/cpu_features.h) chooses the portable loops, the SSE4.1 kernels or all
# kernels; the paths a CPU lacks run the portable loops.
#
# The old binary's renders are remembered by the binary's checksum in
# .cache/render-check, so a second check against the same binary renders
# only the new one. Both run with time() held at 0 (an LD_PRELOAD shim the
# check builds), since the random numbers are seeded with the time. Prints each difference and a summary; the status is 1
# when any render differs or fails.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$PWD
jobs=8
set_name=full
paths="portable sse4.1 avx2"
while getopts "j:s:p:" o; do
  case $o in
    j) jobs=$OPTARG ;;
    s) set_name=$OPTARG ;;
    p) paths=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -ne 2 ]; then
  echo "usage: $0 [-j JOBS] [-s full|quick] [-p PATHS] OLD_BINARY NEW_BINARY" >&2
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")

songs_dir=$(./scripts/fetch-openmsx.sh "$root/.cache/openmsx" | tail -n 1)
sf2=$(./scripts/fetch-soundfont.sh "$root/.cache/sf2" | tail -n 1)
work=$(mktemp -d "${TMPDIR:-/tmp}/render-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 bench/synthetic_songs.py "$work/synthetic"
printf 'soundfont %s\n' "$sf2" > "$work/sf.cfg"
freepats=${MELODUNE_FREEPATS_DIR:-$root/.cache/freepats/usr/share/midi/freepats}
[ -d "$freepats/Tone_000" ] || freepats=${MELODUNE_FREEPATS_DIR:-$HOME/.cache/melodune/freepats/usr/share/midi/freepats}
have_gus=0
if [ -d "$freepats/Tone_000" ]; then
  bench/freepats_cfg.sh "$freepats" > "$work/gus.cfg"
  have_gus=1
fi

songs=("$songs_dir"/*.mid "$work"/synthetic/*.mid)

# The random numbers (surround chorus panning, random pan) are seeded with the
# time in seconds: both binaries run with the clock stopped at 0.
printf '#include <time.h>\ntime_t time(time_t* t) { if (t) *t = 0; return 0; }\n' > "$work/fixed_time.c"
cc -shared -fPIC -O2 -o "$work/fixed_time.so" "$work/fixed_time.c"

# One setting per line: the options after the configuration, "-Or" giving
# the output encoding.
if [ "$set_name" = quick ]; then
  sf_settings=(
    "-Or"
    "-Or -EFresamp=l"
    "-Or -EFresamp=n"
    "-Or -EFreverb=n -EFchorus=s"
    "-OrM -EFreverb=n,100 -EFchorus=n,64"
  )
  gus_settings=("-Or")
else
  sf_settings=(
    "-Or"
    "-Or -EFresamp=d"
    "-Or -EFresamp=l"
    "-Or -EFresamp=c"
    "-Or -EFresamp=L"
    "-Or -EFresamp=n"
    "-Or -EFresamp=n -N57"
    "-Or -EFresamp=g -N34"
    "-Or -EFresamp=g -N7"
    "-Or -EFreverb=d -EFchorus=d"
    "-Or -EFreverb=n -EFchorus=s"
    "-Or -EFreverb=n,100 -EFchorus=n,64"
    "-Or -EFreverb=g"
    "-Or -EFdelay=b,30 -EFns=1"
    "-Or -EFdelay=l -EFns=0 -S0"
    "-OrM"
    "-OrM -EFreverb=n,100 -EFchorus=n,64"
    "-Or8 -EFns=4"
    "-OrU"
    "-Or -s22050"
    "-Or -EL -Ee"
    "-Or -p16"
  )
  gus_settings=(
    "-Or"
    "-Or -EFresamp=l -EFreverb=d"
    "-Or -EFreverb=n -EFchorus=s"
    "-OrM"
    "-Or -S0 -EFresamp=c"
  )
fi

: > "$work/jobs"
for p in $paths; do
  for s in "${songs[@]}"; do
    for o in "${sf_settings[@]}"; do printf '%s|sf|%s|%s\n' "$p" "$o" "$s" >> "$work/jobs"; done
    if [ $have_gus = 1 ]; then
      for o in "${gus_settings[@]}"; do printf '%s|gus|%s|%s\n' "$p" "$o" "$s" >> "$work/jobs"; done
    fi
  done
done

# One render: BINARY WORK JOB -> "md5 JOB", or "md5!STATUS JOB" when the run
# ends with a status other than 0: the bytes are compared whatever the
# status (a song that cannot sound exits 1 after its bytes), and a status
# above 1 (a crash, a signal) counts as a failed render.
cat > "$work/render" <<'EOF2'
#!/usr/bin/env bash
bin=$1 work=$2 job=$3
IFS='|' read -r path bank opts song <<< "$job"
st_file=$(mktemp "$work/status.XXXXXX")
# shellcheck disable=SC2086
sum=$( { LD_PRELOAD=$work/fixed_time.so MELODUNE_SIMD=$path MELODUNE_NO_START_DELAY=1 \
           "$bin" -c "$work/$bank.cfg" $opts -o - "$song" 2>/dev/null; echo $? > "$st_file"; } | md5sum)
st=$(cat "$st_file")
rm -f "$st_file"
if [ "$st" = 0 ]; then echo "${sum%% *} $job"; else echo "${sum%% *}!$st $job"; fi
EOF2
chmod +x "$work/render"

# Renders are remembered under the song's set and name, not its path.
to_key() { sed -e "s#$work/synthetic/#synthetic/#" -e "s#$songs_dir/#openmsx/#"; }
render_all() {  # BINARY < jobs > "md5 key" lines
  xargs -d '\n' -P "$jobs" -n 1 "$work/render" "$1" "$work" | to_key
}

old_sum=$(sha256sum "$old" | cut -c1-16)
cache="$root/.cache/render-check/v2-$old_sum"
mkdir -p "$cache"
touch "$cache/renders"
# Jobs whose old render is not remembered yet (failed ones are redone).
grep -v '^failed ' "$cache/renders" | cut -d' ' -f2- | sort -u > "$work/have" || true
paste <(to_key < "$work/jobs") "$work/jobs" | sort -t $'\t' -k1,1 > "$work/jobs.keyed"
cut -f1 "$work/jobs.keyed" | comm -23 - "$work/have" > "$work/missing"
if [ -s "$work/missing" ]; then
  echo "old binary: $(wc -l < "$work/missing") renders"
  join -t $'\t' "$work/missing" "$work/jobs.keyed" | cut -f2 | render_all "$old" >> "$cache/renders"
fi
echo "new binary: $(wc -l < "$work/jobs") renders"
render_all "$new" < "$work/jobs" | sort -k2 > "$work/new"
# The old renders of this set, newest entry of each key last.
awk 'NR==FNR { want[$0] = 1; next } { k = substr($0, index($0, " ") + 1); if (k in want) last[k] = $1 }
     END { for (k in last) print last[k] " " k }' <(cut -f1 "$work/jobs.keyed") "$cache/renders" | sort -k2 > "$work/old"
python3 - "$work/old" "$work/new" <<'EOF2'
import sys
def load(p):
    d = {}
    for line in open(p):
        line = line.rstrip("\n")
        if not line:
            continue
        s, k = line.split(" ", 1)
        d[k] = s
    return d
old, new = load(sys.argv[1]), load(sys.argv[2])


def split(v):
    """(md5, status) of a remembered render; None for a failed one."""
    if v is None or v == "failed":
        return None
    md5, _, status = v.partition("!")
    status = int(status or 0)
    return None if status > 1 else (md5, status)


diff = []
for k in sorted(new):
    o, n = split(old.get(k)), split(new[k])
    if o is None or n is None:
        diff.append(k)
        print("FAILED", k)
    elif o[0] != n[0]:
        diff.append(k)
        print("DIFFERS", k)
    elif o[1] != n[1]:
        print("same bytes, exit status %d -> %d:" % (o[1], n[1]), k)
print("%d renders compared, %d identical, %d differ or failed" % (len(new), len(new) - len(diff), len(diff)))
sys.exit(1 if diff else 0)
EOF2
