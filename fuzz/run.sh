#!/usr/bin/env bash
# Builds the fuzz harnesses with clang (libFuzzer, ASan, UBSan) and runs each
# of them in parallel for the given number of seconds:
#   fuzz/run.sh SECONDS [HARNESS...]     (HARNESS: smf, sysex, config, ...)
# Needs clang and its libFuzzer runtime (Debian: clang, libclang-rt-14-dev);
# the main build and CI do not. FUZZ_OUT names the build directory
# (build-fuzz); FUZZ_FLAGS adds libFuzzer flags (say -use_value_profile=1).
# Corpora grow in build-fuzz/corpus/<harness> (seeded by make_seeds.py and
# the regression inputs under tests/data/fuzz/<harness>); crashers, leaks and
# hangs are saved in build-fuzz/crashes/<harness>/ and the logs in
# build-fuzz/logs/. A crash does not stop a run: it goes on until the time is
# up. Copy every new crasher to tests/data/fuzz/<harness>/ once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh SECONDS [HARNESS...]}
shift
out=${FUZZ_OUT:-build-fuzz}

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S fuzz -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j "$(nproc)"
python3 fuzz/make_seeds.py "$out/seeds"

if [ $# -eq 0 ]; then
  set --
  for f in fuzz/fuzz_*.cpp; do n=$(basename "$f" .cpp); set -- "$@" "${n#fuzz_}"; done
fi

mkdir -p "$out/logs"
pids=()
for h in "$@"; do
  corpus="$out/corpus/$h"
  crashes="$out/crashes/$h"
  mkdir -p "$corpus" "$crashes"
  [ -d "$out/seeds/$h" ] && cp -n "$out/seeds/$h"/* "$corpus"/ 2>/dev/null || true
  extra=()
  [ -d "tests/data/fuzz/$h" ] && extra+=("tests/data/fuzz/$h")
  # A private working directory: relative names a harness opens find nothing.
  work="$out/work/$h"
  mkdir -p "$work"
  abs_corpus=$(realpath "$corpus")
  abs_extra=()
  for e in "${extra[@]+"${extra[@]}"}"; do abs_extra+=("$(realpath "$e")"); done
  (
    cd "$work"
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$(realpath "../../fuzz_$h")" -fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        ${FUZZ_FLAGS:-} -artifact_prefix="$(realpath "../../crashes/$h")/" \
        "$abs_corpus" "${abs_extra[@]+"${abs_extra[@]}"}"
  ) >"$out/logs/$h.log" 2>&1 &
  pids+=($!)
  echo "fuzz_$h: pid $! log $out/logs/$h.log"
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
for h in "$@"; do
  n=$(find "$out/crashes/$h" -type f | wc -l)
  echo "fuzz_$h: $n saved inputs in $out/crashes/$h"
done
exit $status
