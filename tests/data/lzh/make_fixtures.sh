#!/usr/bin/env bash
# Remakes the LHa fixtures of the methods that the jlha command does not
# write (-lh1-, -lh3-, -lh4-, -lzs-, -lz5-), with the jlha library of
# jlha-utils and a Java compiler (default-jdk-headless). The members' CRC-16
# in their headers lets the tests check the decoded bytes without the
# originals. Not -lh2-: the library counts the uses of position code 0
# before a second position code exists, which other decoders do not, so
# its -lh2- matches come out wrong after the first 64 bytes; the tests write
# their -lh2- streams themselves.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/song.dat" <<'PY'
import random, sys
# Song-like bytes: note events in repeating phrases with small changes,
# far apart enough to need the whole window, and some noise.
rnd = random.Random(20240601)
phrases = [bytes(rnd.randrange(256) if rnd.random() < 0.3 else rnd.choice(b"\x90\x80\x3c\x40\x64\x00")
                 for _ in range(rnd.randrange(8, 90))) for _ in range(40)]
out = bytearray()
while len(out) < 12000:
    p = bytearray(rnd.choice(phrases))
    if rnd.random() < 0.3:
        p[rnd.randrange(len(p))] = rnd.randrange(256)
    out += p
open(sys.argv[1], "wb").write(bytes(out[:12000]))
PY
make() { java -cp /usr/share/java/jlha.jar MakeLzh.java "$@"; }
for m in lh1 lh3 lh4 lzs lz5; do
  make "$m.lzh" 2 "-$m-" "$work/song.dat"
done
# Members whose first match reaches back before the data, into the spaces
# the window starts with.
for m in lh1 lh4 lzs lz5; do
  mkdir -p "$work/$m"
  printf '        %s: spaces first, spaces first, spaces first' "$m" > "$work/$m/$m.txt"
done
make spaces.lzh 1 -lh1- "$work/lh1/lh1.txt" -lh4- "$work/lh4/lh4.txt" -lzs- "$work/lzs/lzs.txt" -lz5- "$work/lz5/lz5.txt"
