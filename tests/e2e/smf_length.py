#!/usr/bin/env python3
"""Prints the length of a Standard MIDI File in seconds, read independently of
melodune: the time of the last event of any track, and the time of the last
note-off, through the song's tempo map. Used by the real-song tests."""
import struct
import sys


def vlq(d, i):
    v = 0
    while True:
        b = d[i]
        i += 1
        v = (v << 7) | (b & 0x7F)
        if not b & 0x80:
            return v, i


def read(path):
    d = open(path, "rb").read()
    if d[:4] == b"RIFF":
        d = d[20:]
    assert d[:4] == b"MThd"
    fmt, ntrk, div = struct.unpack(">HHH", d[8:14])
    pos = 8 + struct.unpack(">I", d[4:8])[0]
    tempos = []  # (tick, usec per quarter)
    end_tick = 0
    last_off = 0
    offset = 0
    for _ in range(ntrk):
        if d[pos:pos + 4] != b"MTrk":
            break
        ln = struct.unpack(">I", d[pos + 4:pos + 8])[0]
        i, stop = pos + 8, min(pos + 8 + ln, len(d))
        pos += 8 + ln
        tick = offset
        status = 0
        while i < stop:
            dt, i = vlq(d, i)
            tick += dt
            b = d[i]
            if b & 0x80:
                status = b
                i += 1
            if status == 0xFF:
                t = d[i]
                n, i = vlq(d, i + 1)
                if t == 0x51 and n == 3:
                    tempos.append((tick, int.from_bytes(d[i:i + 3], "big")))
                i += n
                if t == 0x2F:
                    break
            elif status in (0xF0, 0xF7):
                n, i = vlq(d, i)
                i += n
            else:
                kind = status & 0xF0
                n = 1 if kind in (0xC0, 0xD0) else 2
                if kind == 0x80 or (kind == 0x90 and d[i + 1] == 0):
                    last_off = max(last_off, tick)
                i += n
        end_tick = max(end_tick, tick)
        if fmt == 2:
            offset = tick
    tempos.sort()

    def seconds(t):
        s, prev, tempo = 0.0, 0, 500000
        for tt, tp in tempos:
            if tt >= t:
                break
            s += (tt - prev) * tempo / div / 1e6
            prev, tempo = tt, tp
        return s + (t - prev) * tempo / div / 1e6

    return seconds(end_tick), seconds(last_off)


if __name__ == "__main__":
    end, off = read(sys.argv[1])
    print("%.6f %.6f" % (end, off))
