#!/usr/bin/env python3
"""Writes examples/demo.mid: a short piece of our own for the demo render.

Eight bars in C major at 112 bpm with a GS reset, piano, strings, bass and
drums, program changes, a pitch bend on the lead and sustain on the piano.
"""
import struct
import sys

DIV = 480


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def track(events):
    """events: (tick, bytes) in any order; returns an MTrk chunk."""
    events = sorted(events, key=lambda e: e[0])
    data = b""
    now = 0
    for tick, msg in events:
        data += vlq(tick - now) + msg
        now = tick
    data += vlq(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def note(ev, ch, t, key, dur, vel=96):
    ev.append((t, bytes([0x90 | ch, key, vel])))
    ev.append((t + dur, bytes([0x80 | ch, key, 0])))


def main(path):
    bar = 4 * DIV
    chords = [(60, 64, 67), (57, 60, 64), (53, 57, 60), (55, 59, 62)] * 2
    conductor = [
        (0, b"\xff\x03" + bytes([len(b"melodune demo")]) + b"melodune demo"),
        (0, b"\xff\x51\x03" + (60000000 // 112).to_bytes(3, "big")),
        (0, b"\xff\x58\x04\x04\x02\x18\x08"),
        # GS reset
        (0, bytes([0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7])),
    ]
    piano, strings, bass, lead, drums = [], [], [], [], []
    piano += [(10, b"\xc0\x00"), (10, b"\xb0\x07\x64"), (10, b"\xb0\x0a\x30")]
    strings += [(10, b"\xc1\x30"), (10, b"\xb1\x07\x50"), (10, b"\xb1\x0a\x58"), (10, b"\xb1\x5b\x50")]
    bass += [(10, b"\xc2\x21"), (10, b"\xb2\x07\x64")]
    lead += [(10, b"\xc3\x49"), (10, b"\xb3\x07\x5a"), (10, b"\xb3\x65\x00"), (10, b"\xb3\x64\x00"),
             (10, b"\xb3\x06\x02")]
    for i, ch in enumerate(chords):
        t = 20 + i * bar
        piano.append((t, b"\xb0\x40\x7f"))
        for k in range(4):
            for key in ch:
                note(piano, 0, t + k * DIV, key, DIV - 40, 80)
        piano.append((t + bar - 20, b"\xb0\x40\x00"))
        for key in ch:
            note(strings, 1, t, key - 12, bar - 30, 70)
        note(bass, 2, t, ch[0] - 24, DIV * 2 - 20, 100)
        note(bass, 2, t + 2 * DIV, ch[0] - 24 + 7, DIV * 2 - 20, 90)
        for b in range(8):
            tt = t + b * DIV // 2
            note(drums, 9, tt, 42, 60, 70)
            if b % 4 == 0:
                note(drums, 9, tt, 36, 60, 110)
            if b % 4 == 2:
                note(drums, 9, tt, 38, 60, 100)
    # a lead line with a bend up into the last note
    melody = [72, 71, 69, 67, 65, 67, 69, 71, 72, 74, 72, 71, 69, 67, 71, 72]
    for i, key in enumerate(melody):
        note(lead, 3, 20 + i * DIV * 2, key, DIV * 2 - 60, 90)
    end = 20 + 8 * bar
    for step in range(16):
        v = 8192 - 4096 + step * 256
        lead.append((end - 2 * DIV + step * 30, bytes([0xE3, v & 0x7F, v >> 7])))
    lead.append((end, b"\xe3\x00\x40"))
    note(drums, 9, end, 49, DIV, 110)
    note(bass, 2, end, 36, bar, 100)
    for key in (60, 64, 67, 72):
        note(piano, 0, end, key, bar, 90)
    tracks = [conductor, piano, strings, bass, lead, drums]
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), DIV)
    with open(path, "wb") as f:
        f.write(header + b"".join(track(t) for t in tracks))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "examples/demo.mid")
