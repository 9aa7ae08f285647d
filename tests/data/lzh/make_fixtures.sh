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
# A short song (song.mid, kept beside the archives) in every method the
# library writes, for the tests that play archive members.
python3 - song.mid <<'PY'
import struct, sys
def vlq(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(out))
events = []  # (tick, bytes)
events.append((0, b"\xff\x51\x03\x07\xa1\x20"))  # 120 beats a minute
events.append((0, b"\xc0\x00"))
events.append((0, b"\xc1\x05"))
melody = [60, 62, 64, 65, 67, 65, 64, 62]
for step in range(6 * 4):  # six beats of sixteenth notes
    t = step * 24
    n = melody[step % 8] + (12 if step >= 16 else 0)
    events.append((t, bytes([0x90, n, 90 + step % 30])))
    events.append((t + 20, bytes([0x80, n, 0])))
    if step % 2 == 0:
        events.append((t, bytes([0x91, n - 12, 70])))
        events.append((t + 44, bytes([0x81, n - 12, 0])))
    drum = 36 if step % 4 == 0 else 42 if step % 4 in (1, 3) else 38
    events.append((t, bytes([0x99, drum, 100])))
    events.append((t + 10, bytes([0x89, drum, 0])))
    for k in range(4):  # a slow bend and a pan sweep
        events.append((t + 6 * k, bytes([0xE0, 0, 64 + (step * 4 + k) % 32])))
        events.append((t + 6 * k, bytes([0xB1, 10, (step * 16 + k * 4) % 128])))
events.sort(key=lambda e: e[0])
body, last = b"", 0
for t, e in events:
    body += vlq(t - last) + e
    last = t
body += vlq(96) + b"\xff\x2f\x00"
open(sys.argv[1], "wb").write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(body)) + body)
PY
for m in lh1 lh3 lh4 lh5 lzs lz5; do cp song.mid "$work/song-$m.mid"; done
make song.lzh 1 -lh1- "$work/song-lh1.mid" -lh3- "$work/song-lh3.mid" -lh4- "$work/song-lh4.mid" \
  -lh5- "$work/song-lh5.mid" -lzs- "$work/song-lzs.mid" -lz5- "$work/song-lz5.mid"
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
