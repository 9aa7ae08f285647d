#!/usr/bin/env bash
# Byte-for-byte check of two melodune binaries on tracker modules: every
# real module (../shared/modules, and tecnoballz-data and pingus-data through
# scripts/fetch-modules.sh) is rendered by both as raw PCM and converted by
# both to a Standard MIDI File with -OM, and the outputs must be identical.
#
#   bench/module_bytes.sh [-j JOBS] OLD NEW [module ...]
#
# Modules carry their own samples: both run with an empty configuration, and
# on a copy of the module in a scratch directory (the converter writes a
# .m2m settings file next to the module it converts), and with time() held
# at 0 (an LD_PRELOAD shim), since the random volume and
# panning of IT instruments come from numbers seeded with the time. Prints
# each difference and a summary; the status is 1 when any output differs or
# only one binary fails on a module.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$PWD
jobs=6
while getopts "j:" o; do
  case $o in
    j) jobs=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 2 ]; then
  echo "usage: $0 [-j JOBS] OLD_BINARY NEW_BINARY [module ...]" >&2
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
mods=("$@")
if [ ${#mods[@]} -eq 0 ]; then
  shared=$root/../shared/modules
  if [ ! -d "$shared" ]; then
    # A worktree: the folder lies next to the main checkout.
    common=$(git -C "$root" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
    [ -n "$common" ] && shared=$common/../../shared/modules
  fi
  if [ -d "$shared" ]; then
    for f in "$shared"/*; do
      case $f in *.md | *.tsv | *.txt | *.m2m) continue ;; esac
      mods+=("$f")
    done
  else
    echo "note: ../shared/modules is not there" >&2
  fi
  for pkg in tecnoballz-data pingus-data; do
    dir=$(./scripts/fetch-modules.sh "$pkg" "$root/.cache/modules/$pkg" | tail -n 1)
    for f in "$dir"/*; do
      case $f in */.complete | *.m2m) continue ;; esac
      [ -f "$f" ] && mods+=("$f")
    done
  done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: > "$work/empty.cfg"
printf '#include <time.h>\ntime_t time(time_t* t) { if (t) *t = 0; return 0; }\n' > "$work/fixed_time.c"
cc -shared -fPIC -O2 -o "$work/fixed_time.so" "$work/fixed_time.c"

# One job: MODULE_INDEX KIND (raw or midi) -> "same|differs|failed ..." line.
cat > "$work/one" <<'EOF2'
#!/usr/bin/env bash
work=$1 old=$2 new=$3 i=$4 kind=$5 mod=$6
run() {
  local bin=$1 out=$2 dir
  # A fresh copy for each run, so that neither sees what the other wrote.
  dir=$(mktemp -d "$work/run.XXXXXX")
  cp "$mod" "$dir/"
  if [ "$kind" = raw ]; then
    LD_PRELOAD=$work/fixed_time.so MELODUNE_NO_START_DELAY=1 "$bin" -c "$work/empty.cfg" -Or -o "$out" "$dir/${mod##*/}" >/dev/null 2>&1
  else
    LD_PRELOAD=$work/fixed_time.so MELODUNE_NO_START_DELAY=1 "$bin" -c "$work/empty.cfg" -OM -o "$out" "$dir/${mod##*/}" >/dev/null 2>&1
  fi
  local status=$?
  rm -rf "$dir"
  return $status
}
a=$work/$i.$kind.old b=$work/$i.$kind.new
run "$old" "$a"; sa=$?
run "$new" "$b"; sb=$?
if [ $sa -ne $sb ]; then
  echo "failed $kind $mod (status $sa, then $sb)"
elif [ ! -e "$a" ] && [ ! -e "$b" ]; then
  echo "same $kind $mod (no output, status $sa)"
elif cmp -s "$a" "$b"; then
  echo "same $kind $mod ($(stat -c %s "$a") bytes)"
else
  echo "differs $kind $mod"
fi
rm -f "$a" "$b"
EOF2
chmod +x "$work/one"

: > "$work/jobs"
for i in "${!mods[@]}"; do
  printf '%s\0raw\0%s\0' "$i" "${mods[$i]}" >> "$work/jobs"
  printf '%s\0midi\0%s\0' "$i" "${mods[$i]}" >> "$work/jobs"
done
xargs -0 -n 3 -P "$jobs" "$work/one" "$work" "$old" "$new" < "$work/jobs" > "$work/results"
sort -k3 "$work/results" | grep -v '^same' || true
same=$(grep -c '^same' "$work/results" || true)
total=$(wc -l < "$work/results")
echo "$same of $total outputs identical (${#mods[@]} modules, raw and -OM)"
[ "$same" -eq "$total" ]
