#!/usr/bin/env python3
"""Reads a SoundFont 2 file on its own terms and prints what a reader and an
instrument builder should find in it, one record per line:

  counts <presets> <instruments> <samples>          (terminal records included)
  preset <index> <bank> <program> <zones> <name>
  inst <index> <zones> <generators>
  sample <index> <start> <end> <loop start> <loop end> <rate> <key> <correction> <type>
  zone <bank> <program> <key> <start> <data length> <loop start> <loop end>
       <rate> <mode> <fixed note> <low vel> <high vel> <v0> <v1> <v2> <v3>

Zones are listed per preset (per key for drum presets, key -1 otherwise) in
the order an instrument holds them: sorted by start, ties in zone order.
Positions are frames; data length and loops as the synthesizer plays them.
"""
import struct
import sys

KEY_RANGE, VEL_RANGE, INSTRUMENT, SAMPLE_ID, SAMPLE_MODES, KEYNUM = 43, 44, 41, 53, 54, 46
OFFSETS = {0: (0, 4), 1: (1, 12), 2: (2, 45), 3: (3, 50)}  # fine, coarse


def chunks(data, pos, end):
    while pos + 8 <= end:
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        yield cid, pos + 8, size
        pos += 8 + size


def main(path):
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"sfbk"
    sub = {}
    smpl_pos = smpl_size = 0
    for cid, pos, size in chunks(data, 12, len(data)):
        if cid != b"LIST":
            continue
        kind = data[pos:pos + 4]
        for sid, spos, ssize in chunks(data, pos + 4, pos + size):
            if kind == b"sdta" and sid == b"smpl":
                smpl_pos, smpl_size = spos, ssize
            elif kind == b"pdta":
                sub[sid] = data[spos:spos + ssize]

    def name(raw):
        return raw.split(b"\0")[0][:19].decode("latin-1").rstrip(" ")

    phdr = [struct.unpack_from("<20sHHH", sub[b"phdr"], i * 38) for i in range(len(sub[b"phdr"]) // 38)]
    inst = [struct.unpack_from("<20sH", sub[b"inst"], i * 22) for i in range(len(sub[b"inst"]) // 22)]
    pbag = [struct.unpack_from("<H", sub[b"pbag"], i * 4)[0] for i in range(len(sub[b"pbag"]) // 4)]
    ibag = [struct.unpack_from("<H", sub[b"ibag"], i * 4)[0] for i in range(len(sub[b"ibag"]) // 4)]
    pgen = [struct.unpack_from("<Hh", sub[b"pgen"], i * 4) for i in range(len(sub[b"pgen"]) // 4)]
    igen = [struct.unpack_from("<Hh", sub[b"igen"], i * 4) for i in range(len(sub[b"igen"]) // 4)]
    shdr = [struct.unpack_from("<20sIIIIIBbHH", sub[b"shdr"], i * 46) for i in range(len(sub[b"shdr"]) // 46)]

    print("counts", len(phdr), len(inst), len(shdr))

    def zones(bags, gens, first, last):
        return [dict((g, a) for g, a in gens[bags[z]:bags[z + 1]]) for z in range(first, last)]

    pzones = [zones(pbag, pgen, phdr[i][3], phdr[i + 1][3]) for i in range(len(phdr) - 1)]
    izones = [zones(ibag, igen, inst[i][1], inst[i + 1][1]) for i in range(len(inst) - 1)]
    for i, h in enumerate(phdr):
        print("preset", i, h[2], h[1], len(pzones[i]) if i < len(pzones) else 0, name(h[0]))
    for i in range(len(inst)):
        zs = izones[i] if i < len(izones) else []
        print("inst", i, len(zs), sum(len(z) for z in zs))
    for i, s in enumerate(shdr):
        print("sample", i, *s[1:6], s[6], s[7], s[9])

    def split(zs):
        if zs and (not zs[0] or (INSTRUMENT not in zs[0] and SAMPLE_ID not in zs[0])):
            return zs[0], zs[1:]
        return {}, zs

    def rng(v):
        v &= 0xFFFF
        return v & 0xFF, v >> 8

    def level_range(glob, zone, g):
        return zone.get(g, glob.get(g))

    made = {}  # (bank, program, key) -> zones; presets of the same numbers add up
    for pi in range(len(phdr) - 1):
        bank, prog = phdr[pi][2], phdr[pi][1]
        if bank > 128 or prog > 127:
            continue  # no tone bank or drum set can hold it
        pglob, plist = split(pzones[pi])
        for pz in plist:
            if INSTRUMENT not in pz:
                continue
            iglob, ilist = split(izones[pz[INSTRUMENT]])
            for iz in ilist:
                if SAMPLE_ID not in iz:
                    continue
                ranges = []
                for g in (KEY_RANGE, VEL_RANGE):
                    ir, pr = level_range(iglob, iz, g), level_range(pglob, pz, g)
                    if ir is None and pr is None:
                        lo, hi = 0, 127
                    elif ir is None or pr is None:
                        lo, hi = rng(ir if pr is None else pr)
                    else:
                        (a, b), (c, d) = rng(ir), rng(pr)
                        lo, hi = max(a, c), min(b, d)
                    ranges.append((lo, hi))
                if any(lo > hi or hi > 127 for lo, hi in ranges):
                    continue

                def gen(g, default=0):
                    return iz.get(g, iglob.get(g, default))

                def off(g):
                    return (iz.get(g, iglob.get(g, 0)) + pz.get(g, pglob.get(g, 0)))

                s = shdr[iz[SAMPLE_ID]]
                start = s[1] + off(0) + 32768 * off(4)
                end = s[2] + off(1) + 32768 * off(12)
                end = min(end, smpl_size // 2)
                length = end - start
                ls = s[3] + off(2) + 32768 * off(45) - start
                le = s[4] + off(3) + 32768 * off(50) - start
                mode = pz.get(SAMPLE_MODES, pglob.get(SAMPLE_MODES, gen(SAMPLE_MODES)))
                dlen = length + 1
                if le < 0 or le > length + 1:
                    le = length + 1
                ls = max(0, min(ls, le))
                if mode in (1, 3):
                    if mode == 3:
                        dlen = le
                    if le - ls < 1:
                        mode = 0  # an empty loop plays once
                else:
                    ls, le = length, length + 1
                keynum = pz.get(KEYNUM, pglob.get(KEYNUM, gen(KEYNUM, -1)))
                rate = min(max(s[5], 400), 50000)
                pcm = struct.unpack_from("<4h", data, smpl_pos + 2 * start) if length >= 4 else (0, 0, 0, 0)
                keys = range(ranges[0][0], ranges[0][1] + 1) if bank == 128 else [-1]
                for k in keys:
                    fixed = k if bank == 128 else 0
                    if keynum is not None and 0 <= keynum < 128 and (KEYNUM in iz or KEYNUM in iglob
                                                                      or KEYNUM in pz or KEYNUM in pglob):
                        fixed = keynum
                    made.setdefault((bank, prog, k), []).append(
                        (start, dlen, ls, le, rate, mode, fixed, ranges[1][0], ranges[1][1]) + tuple(pcm))
    for key in sorted(made):
        for z in sorted(made[key], key=lambda z: z[0]):
            print("zone", *key, *z)


if __name__ == "__main__":
    main(sys.argv[1])
