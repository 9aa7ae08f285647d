#!/usr/bin/env bash
# Inflate throughput: the program's own inflater against zlib on one gzip
# file, timed side by side in one run.
#
#   bench/inflate.sh [file.gz] [runs]
# Without a file it makes a 50 MB one: 30 MB of the machine's programs (mixed
# binary data) and 20 MB of generated text, compressed by gzip -6.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gz=${1:-}
if [ -z "$gz" ]; then
  gz=$work/data.gz
  python3 -c '
import os, random, sys
out = sys.stdout.buffer
n = 0
for f in sorted(os.listdir("/usr/bin")):
    p = os.path.join("/usr/bin", f)
    if n >= 30000000 or not os.path.isfile(p):
        continue
    with open(p, "rb") as fh:
        d = fh.read(30000000 - n)
    out.write(d)
    n += len(d)
random.seed(3)
w = ["the ", "synthesizer ", "plays ", "a ", "song ", "with ", "voices ", "and ", "reverb\n", "chorus, ", "notes "]
out.write("".join(random.choice(w) for _ in range(3000000))[:20000000].encode())' | gzip -6 > "$gz"
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMELODUNE_TESTS=OFF >/dev/null
cmake --build build-bench -j8 --target melodune_inflate_bench >/dev/null
echo "melodune:"
./build-bench/melodune_inflate_bench "$gz" "$runs"
echo "zlib (Python's zlib.decompressobj, 64 KiB pieces, as a stream reader takes them):"
python3 - "$gz" "$runs" <<'PY'
import sys, time, zlib
data = open(sys.argv[1], "rb").read()
best = 1e9
for _ in range(int(sys.argv[2])):
    t = time.perf_counter()
    d = zlib.decompressobj(31)
    n = 0
    pos = 0
    while pos < len(data):
        n += len(d.decompress(data[pos:pos + 65536]))
        pos += 65536
    n += len(d.flush())
    best = min(best, time.perf_counter() - t)
print("output %d bytes\nzlib: %.3f s, %.1f MB/s" % (n, best, n / best / 1e6))
import subprocess
best = 1e9
for _ in range(int(sys.argv[2])):
    t = time.perf_counter()
    subprocess.run(["gzip", "-dc", sys.argv[1]], stdout=subprocess.DEVNULL, check=True)
    best = min(best, time.perf_counter() - t)
print("gzip -dc: %.3f s, %.1f MB/s" % (best, n / best / 1e6))
PY
