#!/usr/bin/env python3
"""Writes the synthetic songs of the render checker into a directory:

    bench/synthetic_songs.py DIR

or one song of N notes held for 20 seconds, for the benchmark's voice
counts:

    bench/synthetic_songs.py --held N FILE

Each song works one corner of the engine hard for a few seconds: dense
chords at full velocity, every program, drums and exclusive groups, pitch
bends, portamento and vibrato, GS and XG effect messages (reverb and chorus
macros, the delay, the equalizer, insertion effects), filter NRPNs, extreme
keys, and tempo changes with the sustain pedal."""
import os
import struct
import sys


def vlq(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(out))


class Track:
    def __init__(self):
        self.events = []  # (tick, order, bytes)
        self.n = 0

    def add(self, tick, data):
        self.events.append((tick, self.n, bytes(data)))
        self.n += 1

    def note(self, tick, ch, key, vel, length):
        self.add(tick, [0x90 | ch, key & 0x7F, vel & 0x7F])
        self.add(tick + length, [0x80 | ch, key & 0x7F, 0])

    def cc(self, tick, ch, num, val):
        self.add(tick, [0xB0 | ch, num, val & 0x7F])

    def program(self, tick, ch, prog):
        self.add(tick, [0xC0 | ch, prog & 0x7F])

    def bend(self, tick, ch, value):
        value = max(0, min(16383, value))
        self.add(tick, [0xE0 | ch, value & 0x7F, value >> 7])

    def pressure(self, tick, ch, value):
        self.add(tick, [0xD0 | ch, value & 0x7F])

    def sysex(self, tick, msg):
        self.add(tick, b"\xF0" + vlq(len(msg)) + bytes(msg))

    def tempo(self, tick, usec):
        self.add(tick, b"\xFF\x51\x03" + struct.pack(">I", usec)[1:])

    def nrpn(self, tick, ch, msb, lsb, val):
        self.cc(tick, ch, 99, msb)
        self.cc(tick, ch, 98, lsb)
        self.cc(tick, ch, 6, val)

    def bytes(self):
        body = b""
        now = 0
        for tick, _, data in sorted(self.events):
            body += vlq(tick - now) + data
            now = tick
        body += vlq(0) + b"\xFF\x2F\x00"
        return b"MTrk" + struct.pack(">I", len(body)) + body


def smf(tracks, division=96):
    return b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), division) + b"".join(t.bytes() for t in tracks)


def gs(addr_and_data):
    body = bytes(addr_and_data)
    cs = (128 - sum(body) % 128) % 128
    return bytes([0x41, 0x10, 0x42, 0x12]) + body + bytes([cs, 0xF7])


GS_RESET = gs([0x40, 0x00, 0x7F, 0x00])
XG_ON = [0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7]


def dense():
    # 48 notes at velocity 127 with the reverb and chorus sends at their top.
    t = Track()
    for ch in range(16):
        if ch == 9:
            continue
        t.program(0, ch, (ch * 8) % 128)
        t.cc(0, ch, 91, 127)
        t.cc(0, ch, 93, 127)
        t.cc(0, ch, 7, 127)
    for i in range(48):
        ch = [c for c in range(16) if c != 9][i % 15]
        t.note(10 + (i % 4), ch, 36 + i, 127, 400)
    return [t]


def programs():
    t = Track()
    for p in range(128):
        ch = p % 16
        if ch == 9:
            ch = 10
        tick = p * 12
        t.program(tick, ch, p)
        t.note(tick + 1, ch, 48 + (p % 24), 100, 40)
    return [t]


def drums():
    t = Track()
    t.sysex(0, GS_RESET)
    for i in range(96):
        key = 27 + (i * 7) % 61
        t.note(8 + i * 6, 9, key, 60 + i % 60, 20)
    # Open and closed hi-hat in turn: an exclusive group.
    for i in range(24):
        t.note(600 + i * 8, 9, 46 if i % 2 else 42, 110, 30)
    # A user drum set: key 60 of set 64 from key 38, through GS messages.
    t.program(800, 9, 64)
    t.sysex(800, gs([0x21, 0x01, 0x3C, 0x26]))
    for i in range(8):
        t.note(810 + i * 10, 9, 60, 100, 10)
    return [t]


def expression():
    t = Track()
    t.program(0, 0, 80)
    t.program(0, 1, 48)
    t.cc(0, 0, 65, 127)  # portamento on
    t.cc(0, 0, 5, 20)
    for i in range(16):
        t.note(i * 24, 0, 50 + (i * 5) % 30, 100, 30)
    for i in range(64):
        t.bend(i * 6, 1, (i * 997) % 16384)
        t.cc(i * 6, 1, 1, (i * 9) % 128)
        t.pressure(i * 6, 1, (i * 13) % 128)
    t.note(0, 1, 60, 110, 380)
    # NRPN vibrato rate, depth and delay, then the filter cutoff and resonance.
    t.nrpn(10, 1, 1, 8, 100)
    t.nrpn(10, 1, 1, 9, 120)
    t.nrpn(10, 1, 1, 10, 10)
    t.program(400, 2, 38)
    for i in range(16):
        t.nrpn(400 + i * 12, 2, 1, 0x20, (i * 17) % 128)
        t.nrpn(400 + i * 12, 2, 1, 0x21, 127 - (i * 11) % 128)
        t.note(400 + i * 12, 2, 36 + i, 120, 11)
    return [t]


def gs_effects():
    t = Track()
    t.sysex(0, GS_RESET)
    for ch in range(8):
        t.program(1, ch, [0, 24, 48, 56, 73, 81, 88, 16][ch])
        t.cc(1, ch, 91, 90)
        t.cc(1, ch, 93, 90)
        t.cc(1, ch, 94, 80)  # delay send
    steps = 0
    for macro in range(8):
        tick = 20 + macro * 60
        t.sysex(tick, gs([0x40, 0x01, 0x30, macro]))  # reverb macro
        t.sysex(tick, gs([0x40, 0x01, 0x38, macro]))  # chorus macro
        t.sysex(tick, gs([0x40, 0x01, 0x50, macro]))  # delay macro
        t.sysex(tick, gs([0x40, 0x01, 0x3B, 0x7F]))   # chorus feedback at its top
        for ch in range(8):
            t.note(tick + 2, ch, 48 + ch * 3 + macro, 100, 50)
        steps += 1
    # The equalizer on every part, then insertion effects on part 1.
    t.sysex(500, gs([0x40, 0x02, 0x00, 0x01, 0x7F, 0x00, 0x01, 0x00]))
    for p in range(16):
        t.sysex(500, gs([0x40, 0x40 | ((p + 1) & 0x0F), 0x20, 0x01]))
    for kind in [(0x01, 0x10), (0x01, 0x11), (0x01, 0x03), (0x00, 0x00)]:
        tick = 520 + len(t.events) % 5 * 60
        t.sysex(tick, gs([0x40, 0x03, 0x00, kind[0], kind[1]]))
        t.sysex(tick, gs([0x40, 0x41, 0x22, 0x01]))  # part 1 through the insertion effect
        t.note(tick + 1, 0, 60, 120, 50)
    return [t]


def xg_effects():
    t = Track()
    t.sysex(0, XG_ON)
    for ch in range(6):
        t.program(1, ch, 10 + ch * 9)
        t.cc(1, ch, 91, 100)
        t.cc(1, ch, 93, 100)
    for i in range(12):
        t.sysex(10 + i * 30, [0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, i % 20, 0x00, 0xF7])  # reverb type
        t.sysex(10 + i * 30, [0x43, 0x10, 0x4C, 0x02, 0x01, 0x20, 0x41, i % 5, 0xF7])  # chorus type
        for ch in range(6):
            t.note(12 + i * 30, ch, 40 + ch * 5 + i, 90, 25)
    return [t]


def extremes():
    t = Track()
    t.program(0, 0, 0)
    t.program(0, 1, 73)
    t.cc(0, 0, 101, 0)
    t.cc(0, 0, 100, 0)
    t.cc(0, 0, 6, 24)  # bend range two octaves
    for i, key in enumerate([0, 1, 2, 5, 12, 24, 100, 115, 120, 126, 127]):
        t.note(i * 20, 0, key, 110, 18)
        t.note(i * 20, 1, 127 - key, 110, 18)
        t.bend(i * 20 + 9, 0, 16383 if i % 2 else 0)
    return [t]


def tempo_pedal():
    t = Track()
    t.program(0, 0, 0)
    t.program(0, 1, 52)
    for i in range(20):
        t.tempo(i * 48, 250000 + (i * 91000) % 900000)
        t.cc(i * 48, 0, 64, 127 if i % 4 < 2 else 0)
        t.note(i * 48, 0, 60 + (i % 12), 80, 10)
        t.note(i * 48 + 3, 1, 48 + (i % 7), 70, 40)
    return [t]


def tuning():
    t = Track()
    t.sysex(0, GS_RESET)
    t.program(1, 0, 11)
    # Scale tuning of part 1, then the master tuning and a key shift.
    t.sysex(2, gs([0x40, 0x11, 0x40] + [(64 + (k * 7) % 40) for k in range(12)]))
    t.sysex(2, [0x7F, 0x7F, 0x04, 0x03, 0x00, 0x50, 0xF7])
    t.sysex(2, gs([0x40, 0x00, 0x05, 0x46]))
    for i in range(24):
        t.note(10 + i * 10, 0, 48 + i, 100, 9)
    return [t]


SONGS = {
    "dense": dense,
    "programs": programs,
    "drums": drums,
    "expression": expression,
    "gs_effects": gs_effects,
    "xg_effects": xg_effects,
    "extremes": extremes,
    "tempo_pedal": tempo_pedal,
    "tuning": tuning,
}


def held(n):
    t = Track()
    # organs, strings, choir, brass and pads: they hold while the key is down
    programs = [16, 17, 19, 48, 49, 50, 52, 56, 57, 61, 88, 89, 90, 91, 95]
    chans = [c for c in range(16) if c != 9]
    for k, ch in enumerate(chans):
        t.program(0, ch, programs[k])
    # n notes on the 15 melodic channels, no key twice on a channel (a
    # repeated key would take over its voice), held 20 s at 120 bpm, 96
    # ticks a beat
    for i in range(n):
        t.note(0, chans[i % 15], 24 + (i // 15) * 5, 80, 96 * 40)
    return [t]


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--held":
        with open(sys.argv[3], "wb") as f:
            f.write(smf(held(int(sys.argv[2]))))
        return
    if len(sys.argv) != 2:
        sys.exit("usage: synthetic_songs.py DIR | --held N FILE")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, make in SONGS.items():
        with open(os.path.join(out, "synth_" + name + ".mid"), "wb") as f:
            f.write(smf(make()))


if __name__ == "__main__":
    main()
