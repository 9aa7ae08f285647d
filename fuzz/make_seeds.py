#!/usr/bin/env python3
"""Writes small valid inputs for each fuzz harness: fuzz/make_seeds.py DIR
makes DIR/<harness>/<seed> files."""
import gzip
import io
import os
import tarfile
import zipfile
import struct
import sys
import zlib


def vlq(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(out))


def gs(addr_and_data):
    body = bytes(addr_and_data)
    cs = (128 - sum(body) % 128) % 128
    return bytes([0x41, 0x10, 0x42, 0x12]) + body + bytes([cs, 0xF7])


def sysex_ev(delta, msg):
    return vlq(delta) + b"\xF0" + vlq(len(msg)) + msg


def meta(delta, kind, data):
    return vlq(delta) + bytes([0xFF, kind]) + vlq(len(data)) + data


def track(body):
    return b"MTrk" + struct.pack(">I", len(body)) + body


def raw_deflate(data, level, strategy=zlib.Z_DEFAULT_STRATEGY):
    o = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return o.compress(data) + o.flush()


def tar_seed(fmt, text):
    f = io.BytesIO()
    with tarfile.open(fileobj=f, mode="w", format=fmt) as tf:
        d = tarfile.TarInfo("dir")
        d.type = tarfile.DIRTYPE
        tf.addfile(d)
        for name, data in (("song.mid", text[:2000]), ("d" * 60 + "/" + "n" * 70 + ".mid", text[:700]), ("empty", b"")):
            ti = tarfile.TarInfo(name)
            ti.size = len(data)
            tf.addfile(ti, io.BytesIO(data))
    return f.getvalue()


class _Pipe(io.RawIOBase):
    def __init__(self, f):
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)


def zip_seed(text, streamed):
    f = io.BytesIO()
    with zipfile.ZipFile(_Pipe(f) if streamed else f, "w") as zf:
        for i, (name, data) in enumerate((("a.mid", text[:3000]), ("b/c.mid", text[:500]), ("d.mid", b"x" * 40))):
            zi = zipfile.ZipInfo(name)
            zi.compress_type = zipfile.ZIP_DEFLATED if i % 2 == 0 else zipfile.ZIP_STORED
            with zf.open(zi, "w") as w:
                w.write(data)
    return f.getvalue()


def smf(fmt, division, tracks):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division) + b"".join(track(t) for t in tracks)


GS_RESET = gs([0x40, 0x00, 0x7F, 0x00])
XG_ON = bytes([0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7])
GM_ON = bytes([0x7E, 0x7F, 0x09, 0x01, 0xF7])
MASTER_VOL = bytes([0x7F, 0x7F, 0x04, 0x01, 0x00, 0x60, 0xF7])

SYSEX_SEEDS = {
    "gs_reset": GS_RESET,
    "gm_on": GM_ON,
    "xg_on": XG_ON,
    "master_volume": MASTER_VOL,
    "gs_reverb_macro": gs([0x40, 0x01, 0x30, 0x04]),
    "gs_chorus_level": gs([0x40, 0x01, 0x3A, 0x40]),
    "gs_delay_time": gs([0x40, 0x01, 0x52, 0x50]),
    "gs_eq": gs([0x40, 0x02, 0x00, 0x01, 0x44]),
    "gs_ieffect_type": gs([0x40, 0x03, 0x00, 0x01, 0x10]),
    "gs_part_rx_channel": gs([0x40, 0x11, 0x02, 0x05]),
    "gs_part_use_rhythm": gs([0x40, 0x1A, 0x15, 0x02]),
    "gs_drum_setup": gs([0x41, 0x01, 0x3C, 0x40]),
    "gs_user_drum": gs([0x21, 0x01, 0x3C, 0x10]),
    "gs_display": gs([0x10, 0x00, 0x00] + list(b"Hello fuzzer")),
    "gs_display_lcd": gs([0x10, 0x01, 0x00] + [0x1F] * 64),
    "gs_scale_tuning": gs([0x40, 0x11, 0x40] + [0x40] * 12),
    "xg_reverb_type": bytes([0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x01, 0x00, 0xF7]),
    "xg_part_mode": bytes([0x43, 0x10, 0x4C, 0x08, 0x03, 0x07, 0x02, 0xF7]),
    "xg_drum": bytes([0x43, 0x10, 0x4C, 0x30, 0x3C, 0x02, 0x20, 0xF7]),
    "xg_bulk": bytes([0x43, 0x00, 0x4C, 0x00, 0x06, 0x02, 0x01, 0x00, 1, 2, 3, 4, 5, 6, 0x00, 0xF7]),
    "xg_display": bytes([0x43, 0x10, 0x4C, 0x06, 0x00, 0x00]) + b"XG text" + b"\xF7",
    "tuning_bulk": bytes([0x7E, 0x7F, 0x08, 0x01, 0x00]) + b"Tuning Name 16ch" + bytes([0, 0x40, 0] * 128) + b"\x00\xF7",
    "tuning_single": bytes([0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 0x3C, 0x3C, 0x10, 0x00, 0xF7]),
    "scale_octave": bytes([0x7E, 0x7F, 0x08, 0x08, 0x03, 0x7F, 0x7F] + [0x40] * 12 + [0xF7]),
    "temperament": bytes([0x7F, 0x7F, 0x08, 0x03, 0x00, 0x00, 0x00, 0xF7]),
    "master_tune": bytes([0x7F, 0x7F, 0x04, 0x03, 0x00, 0x40, 0xF7]),
}


def song_seeds():
    t0 = (meta(0, 0x03, b"Fuzz Song") + meta(0, 0x51, b"\x07\xA1\x20") + meta(0, 0x58, b"\x04\x02\x18\x08")
          + meta(0, 0x59, b"\x00\x00") + sysex_ev(0, GS_RESET)
          + b"\x00\xC0\x00" + b"\x00\xB0\x07\x64" + b"\x00\xB0\x0A\x40"
          + b"\x00\x90\x3C\x64" + b"\x60\x80\x3C\x00"
          + b"\x00\x99\x24\x64" + b"\x30\x89\x24\x00"
          + b"\x00\xE0\x00\x50" + b"\x00\xD0\x40" + b"\x00\xA0\x3C\x40"
          + meta(0, 0x01, b"@KMIDI KARAOKE FILE") + meta(0, 0x05, b"lyric")
          + meta(0, 0x2F, b""))
    yield "format0", smf(0, 96, [t0])
    conductor = meta(0, 0x51, b"\x07\xA1\x20") + meta(0, 0x58, b"\x03\x02\x18\x08") + meta(0x60, 0x51, b"\x05\x00\x00") + meta(0, 0x2F, b"")
    tr1 = (meta(0, 0x21, b"\x01") + b"\x00\xB0\x00\x08" + b"\x00\xB0\x20\x00" + b"\x00\xC0\x05"
           + b"\x00\xB0\x65\x00\x00\x64\x00\x00\x06\x02\x00\x26\x00"   # running status RPN
           + b"\x00\xB0\x63\x01\x00\x62\x08\x00\x06\x40"              # NRPN
           + b"\x00\x90\x40\x50\x20\x40\x00\x20\x43\x50\x20\x43\x00"
           + sysex_ev(0x10, XG_ON) + b"\x00\xF7\x02\xF0\x00" + meta(0, 0x2F, b""))
    tr2 = b"\x00\xC9\x10\x00\x99\x26\x70\x40\x26\x00" + sysex_ev(0, gs([0x40, 0x1A, 0x15, 0x01])) + meta(0, 0x2F, b"")
    yield "format1", smf(1, 480, [conductor, tr1, tr2])
    yield "format2", smf(2, 120, [tr1, tr2])
    yield "smpte", smf(0, 0xE728, [t0])
    f0 = smf(0, 96, [t0])
    rmid = b"RIFF" + struct.pack("<I", len(f0) + 12) + b"RMID" + b"data" + struct.pack("<I", len(f0)) + f0
    yield "rmid", rmid
    yield "macbinary", b"\x00" + b"\x00" * 127 + f0
    yield "sysex_song", smf(0, 96, [b"".join(sysex_ev(i, m) for i, m in enumerate(SYSEX_SEEDS.values())) + b"\x00\x90\x3C\x40\x10\x80\x3C\x00" + meta(0, 0x2F, b"")])


CONFIG_SEEDS = {
    "banks": "dir .\nbank 0\n0 piano.pat amp=100 note=60 pan=center keep=loop keep=env strip=tail\n"
             "1 organ.pat tune=0.5,1 rate=1,2,3,4,5,6 offset=10,20,30,40,50,60\n"
             "2 bell.pat tremolo=10,20ms,30 vibrato=5,6Hz,7 sclnote=60 scltune=50 comm=A,B\n"
             "drumset 0\n35 kick.pat\naltassign 35 36 37\n",
    "soundfont": "soundfont font.sf2 order=1 cutoff=1 reso=0 amp=80\nsoundfont other.sf2 remove\n"
                 "font exclude 0 1\nfont order 1 0 2 60\n"
                 "bank 1\n10 %font font.sf2 0 10 60\n11 %sample piano.wav\n",
    "maps": "map sc55 0 0 8 0\nmap xgdrum 0 0 0 0\ncopybank 1\nprogbase 1\nbank 0\nundef 3\n"
            "#extension comm 5 text\n#extension timeout 5 10\n#extension legato 5 1\n#extension level 5 100\n",
    "options": "opt -EFreverb=1\nopt --volume=80\nopt -p 64\nopt -Z pure0C\nopt --temper-control=1\nopt -A 80,50a\n"
               "opt -EFchorus=2,40\nopt --resample=3\nopt -Ewpvseto\nopt --default-program=5\n",
    "strings": "default \"my piano.pat\"\nbank 2\n3 'quoted name.pat' amp=50 #comment\n"
               "mailaddr a@b\nHTTPproxy host:80\nsource missing.cfg\n",
    "errors": "bank 200\n999 x.pat\ndrumset -1\nmap nosuch 0 0 0 0\n5 noname.pat\nbank\n",
}


def sf2_seed(version=2, with_pdta=True):
    def chunk(cid, data):
        pad = b"\x00" if len(data) % 2 else b""
        return cid + struct.pack("<I", len(data)) + data + pad

    def lst(kind, body):
        return b"LIST" + struct.pack("<I", len(body) + 4) + kind + body

    def name20(s):
        return s.encode()[:19].ljust(20, b"\x00")

    info = lst(b"INFO", chunk(b"ifil", struct.pack("<HH", version, 1)) + chunk(b"INAM", b"Fuzz Font\x00")
               + chunk(b"isng", b"EMU8000\x00"))
    pcm = struct.pack("<100h", *[(i * 300) % 30000 - 15000 for i in range(100)]) + b"\x00" * 92
    sdta = lst(b"sdta", chunk(b"smpl", pcm))
    phdr = (name20("Piano") + struct.pack("<HHHIII", 0, 0, 0, 0, 0, 0)
            + name20("Drums") + struct.pack("<HHHIII", 0, 128, 1, 0, 0, 0)
            + name20("EOP") + struct.pack("<HHHIII", 0, 0, 2, 0, 0, 0))
    pbag = struct.pack("<HH", 0, 0) + struct.pack("<HH", 1, 0) + struct.pack("<HH", 2, 0)
    pgen = struct.pack("<HH", 41, 0) + struct.pack("<HBB", 43, 30, 40) + struct.pack("<HH", 41, 0) + struct.pack("<HH", 0, 0)
    inst = name20("PianoInst") + struct.pack("<H", 0) + name20("EOI") + struct.pack("<H", 1)
    ibag = struct.pack("<HH", 0, 0) + struct.pack("<HH", 5, 0)
    igen = (struct.pack("<HBB", 43, 0, 127) + struct.pack("<Hh", 48, 100) + struct.pack("<Hh", 8, 8000)
            + struct.pack("<HH", 54, 1) + struct.pack("<HH", 53, 0) + struct.pack("<HH", 0, 0))
    shdr = (name20("PianoSample") + struct.pack("<IIIIIBbHH", 0, 100, 20, 80, 22050, 60, -10, 0, 1)
            + name20("EOS") + struct.pack("<IIIIIBbHH", 0, 0, 0, 0, 0, 0, 0, 0, 0))
    pdta = lst(b"pdta", chunk(b"phdr", phdr) + chunk(b"pbag", pbag) + chunk(b"pmod", b"\x00" * 10)
               + chunk(b"pgen", pgen) + chunk(b"inst", inst) + chunk(b"ibag", ibag)
               + chunk(b"imod", b"\x00" * 10) + chunk(b"igen", igen) + chunk(b"shdr", shdr))
    body = b"sfbk" + info + sdta + (pdta if with_pdta else b"")
    return b"RIFF" + struct.pack("<I", len(body)) + body


def gus_seed(modes=0x01 | 0x04 | 0x40, samples=1, bits16=True):
    head = bytearray(239)
    head[0:22] = b"GF1PATCH110\x00ID#000002\x00"
    head[82] = 1
    head[151] = 1
    head[198] = samples
    out = bytes(head)
    for k in range(samples):
        frames = 100
        data = (struct.pack("<100h", *[(i * 200) % 20000 - 10000 for i in range(frames)]) if bits16
                else bytes((i * 5) & 0xFF for i in range(frames)))
        h = bytearray(96)
        h[0:3] = b"smp"
        h[7] = 0x84
        struct.pack_into("<IIIH", h, 8, len(data), 20, len(data) - 40, 44100)
        struct.pack_into("<III", h, 22, 8176 + k, 12543854, 261626)
        h[36] = 7
        h[37:43] = bytes([63, 0x80 | 10, 63, 63, 63, 63])
        h[43:49] = bytes([240, 240, 240, 20, 10, 0])
        h[49:52] = bytes([10, 20, 30])
        h[52:55] = bytes([5, 40, 50])
        h[55] = modes if bits16 else modes & ~0x01
        out += bytes(h) + data
    return out


def wav_seed(channels=1, bits=16, fmt=1, smpl=True):
    def chunk(cid, data):
        return cid + struct.pack("<I", len(data)) + data + (b"\x00" if len(data) % 2 else b"")
    frames = 64
    width = bits // 8
    data = bytes(((i * 7) & 0xFF) for i in range(frames * channels * width))
    body = b"WAVE" + chunk(b"fmt ", struct.pack("<HHIIHH", fmt, channels, 22050, 22050 * channels * width,
                                                    channels * width, bits))
    body += chunk(b"data", data)
    if smpl:
        body += chunk(b"smpl", struct.pack("<9I", 0, 0, 45351, 60, 0, 0, 0, 1, 0) + struct.pack("<6I", 0, 0, 10, 50, 0, 0))
        body += chunk(b"inst", bytes([60, 0, 0, 0, 127, 0, 127]))
    return b"RIFF" + struct.pack("<I", len(body)) + body


def extended(rate):
    import math
    m, e = math.frexp(rate)
    mant = int(m * (1 << 64))
    return struct.pack(">HQ", e + 16382, mant)


def aiff_seed(channels=1, bits=16, aifc=False):
    def chunk(cid, data):
        return cid + struct.pack(">I", len(data)) + data + (b"\x00" if len(data) % 2 else b"")
    frames = 64
    width = 2 if bits > 8 else 1
    comm = struct.pack(">HIH", channels, frames, bits) + extended(22050)
    if aifc:
        comm += b"NONE\x00\x00"
    ssnd = struct.pack(">II", 0, 0) + bytes(((i * 3) & 0xFF) for i in range(frames * channels * width))
    mark = struct.pack(">H", 2) + struct.pack(">HI", 1, 8) + b"\x03beg" + struct.pack(">HI", 2, 40) + b"\x03end"
    inst = bytes([60, 0, 0, 127, 0, 127]) + struct.pack(">hHhhHhh", 0, 1, 1, 2, 0, 0, 0)
    body = (b"AIFC" if aifc else b"AIFF") + chunk(b"NAME", b"fuzz") + chunk(b"COMM", comm) + chunk(b"SSND", ssnd)
    body += chunk(b"MARK", mark) + chunk(b"INST", inst)
    return b"FORM" + struct.pack(">I", len(body)) + body


def mod_seed(signature=b"M.K.", channels=4, fifteen=False, cells=None):
    """A MOD of one pattern: sample 1 a looped ramp, sample 2 one-shot; the
    cells (row, channel, period, sample, effect, param) fill the pattern."""
    nsamples = 15 if fifteen else 31
    out = b"fuzz seed".ljust(20, b"\0")
    for i in range(nsamples):
        if i == 0:
            out += b"st-01 loop".ljust(22, b"\0") + struct.pack(">HBBHH", 32, 0, 64, 8, 24)
        elif i == 1:
            out += b"st-02".ljust(22, b"\0") + struct.pack(">HBBHH", 16, 0, 48, 0, 1)
        else:
            out += b"\0" * 22 + struct.pack(">HBBHH", 0, 0, 0, 0, 1)
    out += bytes([1, 0x78]) + bytes(128)
    if not fifteen:
        out += signature
    pattern = bytearray(64 * channels * 4)
    for row, ch, period, smp, eff, par in cells or []:
        i = (row * channels + ch) * 4
        pattern[i:i + 4] = bytes([(smp & 0x10) | (period >> 8), period & 0xFF, ((smp & 15) << 4) | eff, par])
    out += bytes(pattern)
    out += bytes((i * 9) & 0xFF for i in range(64)) + bytes((i * 5) & 0xFF for i in range(32))
    return out


def rcp_header(six, tempo=120, timebase=48, tracks=18, exclusives=()):
    """The song header after its 32-byte identification (the harness puts
    that in front), in the RCP or the G18/G36 layout."""
    if not six:
        h = bytearray(1414)
        h[32:96] = b"Fuzz seed".ljust(64)
        h[96:432] = b"memo".ljust(336)
        h[448], h[449], h[450], h[451], h[452], h[453] = timebase & 0xFF, tempo, 4, 4, 3, 0
        h[486], h[487] = tracks, timebase >> 8
        base = 1030
    else:
        h = bytearray(3224)
        h[32:96] = b"Fuzz seed".ljust(64)
        h[160:520] = b"memo".ljust(360)
        h[520], h[522], h[523], h[524] = tracks, timebase & 0xFF, timebase >> 8, tempo
        h[526], h[527], h[528], h[529] = 3, 4, 17, 0
        base = 2840
    for i, t in enumerate(exclusives):
        h[base + 48 * i + 24:base + 48 * i + 24 + len(t)] = t
    return bytes(h[32:])


def rcp_cmd(six, code, step=0, gate=0, vel=0):
    if six:
        return bytes([code, vel, step & 0xFF, step >> 8, gate & 0xFF, gate >> 8])
    return bytes([code, step, gate, vel])


def rcp_track(six, cmds, channel=0, key=0, offset=0):
    head = 46 if six else 44
    size = head + len(cmds)
    h = bytearray(head)
    h[0], h[1] = size & 0xFF, size >> 8
    o = 2 if six else 0
    h[o + 2], h[o + 4], h[o + 5], h[o + 6] = 1, channel, key, offset & 0xFF
    h[o + 8:o + 44] = b"Track".ljust(36)
    return bytes(h) + cmds


def rcp_seeds():
    GS_TEMPLATE = bytes([0x41, 0x10, 0x42, 0x12, 0x83, 0x40, 0x00, 0x7F, 0x00, 0x84, 0xF7])
    for six in (False, True):
        c = lambda *a, **k: rcp_cmd(six, *a, **k)
        cont = (lambda b: c(0xF7, 0, b[0], b[1])) if not six else (lambda b: bytes([0xF7]) + b)
        first = 46 if six else 44
        same = (first + 6 * 48 if six else first)  # a target for the same-measure command
        notes = c(60, 48, 40, 100) + c(64, 24, 60, 90) + c(60, 24, 10, 80)
        families = (
            c(0xE2, 0, 5, 0) + c(0xEB, 0, 7, 100) + c(0xEC, 0, 1) + c(0xEA, 1, 30) + c(0xED, 1, 60, 40)
            + c(0xEE, 1, 0, 0x40) + c(0xE6, 0, 2) + c(0xE7, 0, 96, 0) + c(0xE7, 0, 128, 8) + c(0xF5, 9)
            + c(0xE1, 0, 1, 2) + c(0xE5, 0, 1, 2) + c(0xC0, 1, 2, 3) + c(0x80, 1, 2, 3)
        )
        text = c(0xF6, 0, ord("h"), ord("i")) + cont(b"th" if not six else b"there") + cont(b"er" if not six else b" abc")
        loops = c(0xF9) + notes + c(0xF8, 3) + c(0xF9) + c(0xF9) + c(61, 12, 6, 70) + c(0xF8, 2) + c(0xF8, 2)
        if six:
            sm = c(0xFC, 0, (first + 242) // 6) + c(0xFD)
        else:
            sm = c(0xFC, 0, first & 0xFF, first >> 8) + c(0xFD)
        per = 5 if six else 2
        ex = c(0x90, 0, 0x10, 0x20) + c(0x98, 0, 0, 0)
        ex += b"".join(cont(GS_TEMPLATE[i:i + per]) for i in range(0, 10, per))
        ex += c(0xDF, 0, 0x10, 0x42) + c(0xDD, 0, 0x40, 0x00) + c(0xDE, 1, 0x7F, 0x00)
        ex += c(0xD2, 0, 0x10, 0x4C) + c(0xD0, 0, 0x00, 0x00) + c(0xD1, 1, 0x7E, 0x00) + c(0xD3, 1, 1, 2)
        tracks = [
            rcp_track(six, notes + families + c(0xFE)),
            rcp_track(six, text + loops + sm + c(0xFE), channel=9, key=0x7F, offset=-5),
            rcp_track(six, ex + notes, channel=16),
            rcp_track(six, notes, channel=0xFF),
        ]
        flags = 1 if six else 0
        kind = "g36" if six else "rcp"
        song = rcp_header(six, tempo=150, exclusives=[GS_TEMPLATE]) + b"".join(tracks)
        yield kind + "_song", bytes([flags | (0x18 if six else 0)]) + song
        yield kind + "_unseekable", bytes([flags | 0x02 | 0x04]) + song
        if six:
            yield "g18_same_measure", bytes([flags | 0x10]) + rcp_header(six) + rcp_track(six, notes + c(0xFC, 0, first))
        else:
            yield "r36_tracks36", bytes([0x08]) + rcp_header(six, tracks=36, timebase=480) + b"".join(tracks * 9)


def mfi_seeds():
    def chunk(cid, data):
        return cid + struct.pack(">H", len(data)) + data

    def song(tracks, note_type=0, extra=b""):
        info = (chunk(b"titl", b"Fuzz seed") + chunk(b"copy", b"(c) none") + chunk(b"date", b"20040506")
                + chunk(b"vers", b"0200") + chunk(b"sorc", b"\x01") + chunk(b"note", bytes([0, note_type]))
                + chunk(b"exst", b"\x00\x00") + extra)
        body = struct.pack(">HHB", len(info) + 3, 0x0301, len(tracks)) + info
        body += b"".join(b"trac" + struct.pack(">I", len(t)) + t for t in tracks)
        return struct.pack(">I", len(body)) + body

    ctl = lambda d, code, p: bytes([d, 0xFF, code, p])
    notes3 = bytes([0, 0x4C, 24, 10, 0x4C, 24, 10, 0x8F, 12])
    controls = (ctl(0, 0xB0, 100) + ctl(0, 0xBA, 0x4B) + ctl(0, 0xC3, 120) + ctl(0, 0xCB, 90) + ctl(0, 0xE1, 0x41)
                + ctl(0, 0xE0, 0x45) + ctl(0, 0xE2, 0x3F) + ctl(0, 0xE3, 0x20) + ctl(0, 0xE6, 0x30)
                + ctl(0, 0xE5, 0x49) + ctl(0, 0xD5, 1) + bytes([0, 0xFF, 0xF1, 0, 3]) + b"abc")
    yield "three_byte", b"\x00" + song([notes3 + controls + ctl(0, 0xDF, 0), notes3])
    notes4 = bytes([0, 0x4C, 24, 0xFE, 10, 0x4C, 24, 0x01, 10, 0xCF, 12, 0x80])
    yield "four_byte", b"\x01" + song([notes4 + controls + ctl(0, 0xDF, 0)], note_type=1)
    yield "nine_tracks", b"\x00" + song([notes3] * 9)


def main():
    out = sys.argv[1]
    seeds = {
        "smf": dict(song_seeds()),
        "sysex": {k: b"\x00" + v for k, v in SYSEX_SEEDS.items()},
        "config": {k: v.encode() for k, v in CONFIG_SEEDS.items()},
        "sffile": {"sf2": sf2_seed(), "sbk": sf2_seed(version=1), "no_pdta": sf2_seed(with_pdta=False)},
    }
    seeds["sysex"]["escape"] = b"\x01" + GS_RESET
    seeds["sysex"]["short_stream"] = b"\x08" + GS_RESET
    seeds["sfbuild"] = dict(seeds["sffile"])
    seeds["smf_list"] = dict(seeds["smf"])
    seeds["rcp"] = dict(rcp_seeds())
    seeds["mfi"] = dict(mfi_seeds())
    jis = b"\x1b$B$3$s$K$A$O\x1b(B abc"
    sjis = bytes([0x82, 0xb1, 0x82, 0xf1, 0x82, 0xc9, 0xb1, 0xb2]) + b" x"
    euc = bytes([0xa4, 0xb3, 0xa4, 0xf3, 0x8e, 0xb1, 0x8e, 0xb2]) + b" y"
    cyr = bytes([0xcf, 0xf0, 0xe8, 0xe2, 0xe5, 0xf2])
    seeds["codeconv"] = {
        "jis_to_euc": b"\x10\x40" + jis, "sjis_to_jis": b"\x22\x10" + sjis, "euc_to_sjis": b"\x31\xff" + euc,
        "detect_kana": b"\x03\x08" + sjis, "cp1251": b"\x07\x20" + cyr, "ascii_dump": b"\x06\x05" + euc,
        "kana_code": b"\x0c\x30" + jis,
    }
    import gzip
    plain = gzip.compress(b"melodune")
    named = bytes([31, 139, 8, 0x1E]) + b"\x00" * 6 + b"\x03\x00abc" + b"name.mid\x00" + b"comment\x00" + plain[10:]
    seeds["gzip_header"] = {"plain": plain, "named": named, "macbinary": b"\x00" * 128 + plain}
    text = b"".join(b"note %d on channel %d, velocity %d\n" % (i % 128, i % 16, (i * 7) % 128) for i in range(400))
    seeds["inflate"] = {
        "dynamic": b"\x00" + raw_deflate(text, 6),
        "fixed": b"\x14" + raw_deflate(text[:300], 6, zlib.Z_FIXED),
        "stored": b"\x22" + raw_deflate(text[:2000], 0),
        "gzip": b"\x01" + gzip.compress(text, mtime=0),
        "gzip_two_members": b"\x03" + gzip.compress(text[:500], mtime=0) + gzip.compress(text[500:], mtime=0),
    }
    seeds["deflate"] = {
        "text6": b"\x05" + text,
        "text1_small_steps": b"\x10" + text[:4000],
        "binary9_pieces": b"\x2f" + bytes(range(256)) * 20 + text[:3000],
        "runs": b"\x03" + b"a" * 700 + b"ab" * 400 + b"abc" * 300,
    }
    seeds["tar"] = {
        "ustar_file": b"\x00" + tar_seed(tarfile.USTAR_FORMAT, text),
        "gnu_stream": b"\x05" + tar_seed(tarfile.GNU_FORMAT, text),
        "pax_file": b"\x40" + tar_seed(tarfile.PAX_FORMAT, text),
        "macbinary_stream": b"\x01" + b"\x00" * 128 + tar_seed(tarfile.USTAR_FORMAT, text[:3000]),
    }
    seeds["zip"] = {
        "mixed_file": b"\x00" + zip_seed(text, streamed=False),
        "mixed_stream": b"\x03" + zip_seed(text, streamed=False),
        "descriptors_file": b"\x10" + zip_seed(text, streamed=True),
        "descriptors_stream": b"\x01" + zip_seed(text, streamed=True),
    }
    seeds["gus"] = {
        "looped16": b"\x00" + gus_seed(),
        "drum8": b"\x01" + gus_seed(modes=0x04 | 0x20, bits16=False),
        "two_samples": b"\x00" + gus_seed(samples=2),
        "macbinary": b"\x00" + b"\x00" * 128 + gus_seed(),
    }
    effects = [(0, 0, 428, 1, 0, 0), (1, 0, 0, 0, 0xA, 0x04), (2, 1, 856, 2, 0x3, 0x10), (3, 2, 214, 1, 0xE, 0x62),
               (4, 3, 0, 0, 0xF, 0x05), (5, 0, 453, 1, 0x4, 0x37), (6, 1, 0, 0, 0xD, 0x10), (8, 2, 428, 2, 0x9, 0x01)]
    seeds["mloader"] = {
        "mk": mod_seed(cells=effects),
        "8chn": mod_seed(b"8CHN", 8, cells=effects),
        "fifteen": mod_seed(fifteen=True, cells=[(0, 0, 0, 0, 1, 0x20)] + effects[1:]),
    }
    seeds["mplayer"] = dict(seeds["mloader"])
    cfg = b"# Sample\tProgram\n\n1 5M1 -12 !0.25 80\n2 8/35* 0 0 100\n3 0! 0 0 100\n"
    seeds["m2m"] = {
        "mk_settings": struct.pack("<H", len(cfg)) + cfg + seeds["mloader"]["mk"],
        "mk_analysed": struct.pack("<H", 0) + seeds["mloader"]["mk"],
        "8chn_settings": struct.pack("<H", len(cfg)) + cfg + seeds["mloader"]["8chn"],
    }
    seeds["render"] = {
        "gauss_cached": bytes([0x0A, 60, 67, 0x50]) + gus_seed(),
        "linear_mono": bytes([0x13, 30, 100, 0x20]) + gus_seed(),
        "newton_oneshot": bytes([0x04, 90, 12, 0x7F]) + gus_seed(modes=0x04 | 0x40, bits16=False),
        "two_samples": bytes([0x02, 0, 127, 0x00]) + gus_seed(samples=2),
    }
    def play(flags, options, song):
        return bytes([flags | (len(options) << 4)]) + b"".join(bytes(o) for o in options) + song

    songs = dict(song_seeds())
    chord = smf(0, 96, [b"".join(bytes([0, 0xB0 | ch, 0x5B, 0x7F, 0, 0xB0 | ch, 0x5D, 0x7F]) for ch in range(9))
                        + b"".join(bytes([0, 0x90 | (i % 9), 30 + i, 0x7F]) for i in range(48))
                        + b"\x81\x00\xB0\x40\x7F" + b"\x40\xE0\x00\x7F" + meta(0x60, 0x2F, b"")])
    effects = smf(0, 96, [sysex_ev(0, GS_RESET)
                          + b"".join(sysex_ev(0, gs(a)) for a in ([0x40, 0x01, 0x30, 0x05], [0x40, 0x01, 0x38, 0x03],
                                                                 [0x40, 0x01, 0x3B, 0x7F], [0x40, 0x01, 0x50, 0x02],
                                                                 [0x40, 0x03, 0x00, 0x01, 0x10], [0x40, 0x41, 0x22, 0x01],
                                                                 [0x40, 0x02, 0x00, 0x01, 0x7F], [0x40, 0x41, 0x20, 0x01]))
                          + b"\x00\xB0\x5E\x7F\x00\xB0\x5D\x60\x00\xB0\x63\x01\x00\x62\x20\x00\x06\x10"
                          + b"\x00\x90\x30\x70\x00\x99\x26\x70\x40\x80\x30\x00\x00\x89\x26\x00"
                          + b"\x00\xC9\x40\x00\x99\x24\x60\x20\x89\x24\x00" + meta(0, 0x2F, b"")])
    seeds["play"] = {
        "defaults": play(0, [], songs["format0"]),
        "format1_gus_sf": play(0, [(4, 4, 11), (0, 1, 0xA8)], songs["format1"]),
        "sysex_mono": play(1, [(1, 2, 0x80 | 64), (3, 2, 0)], songs["sysex_song"]),
        "dense_8bit": play(2, [(0, 3, 0x80 | 127), (2, 7, 200)], chord),
        "effects_twice": play(8 | 5, [(20, 0, 0), (0, 2, 0x80 | 90), (16, 9, 9), (24, 3, 8)], effects),
        "drums_sample_bank": play(0, [(10, 0, 1), (29, 0, 0), (9, 0xFF, 3)], effects),
    }
    # Songs of the other kinds: '.' and the kind's place in song_kinds
    # (fuzz_play.cpp) in front; the RCP and MFi seeds without their harness
    # byte (the harness puts the identification back), and a module of each
    # format from the module loader's seeds.
    kinds = [".mid", ".rcp", ".r36", ".g18", ".g36", ".mld", ".mod", ".xm", ".s3m", ".it", ".669", ".amf", ".dsm",
             ".far", ".gdm", ".imf", ".med", ".mtm", ".stm", ".stx", ".ult", ".uni"]

    def kind(suffix, data):
        return b"." + bytes([kinds.index(suffix)]) + data

    rcp, mfi = seeds["rcp"], seeds["mfi"]
    seeds["play"].update({
        "rcp": play(0, [(0, 1, 0xA8)], kind(".rcp", rcp["rcp_song"][1:])),
        "r36_tracks36": play(0, [(4, 1, 0)], kind(".r36", rcp["r36_tracks36"][1:])),
        "g36_mono": play(1, [(1, 2, 0x80 | 64)], kind(".g36", rcp["g36_song"][1:])),
        "g18_same_measure": play(0, [], kind(".g18", rcp["g18_same_measure"][1:])),
        "mfi_three_byte": play(0, [(0, 3, 0x80 | 100)], kind(".mld", mfi["three_byte"][1:])),
        "mfi_four_byte": play(8, [], kind(".mld", mfi["four_byte"][1:])),
    })
    modules = {"mk": ".mod", "okt-cells": ".mod", "s3m": ".s3m", "xm104": ".xm", "it": ".it", "it-macros": ".it",
               "669": ".669", "amf": ".amf", "dsm": ".dsm", "far": ".far", "gdm": ".gdm", "imf": ".imf",
               "med-mmd1": ".med", "mtm": ".mtm", "stm": ".stm", "stx": ".stx", "ult": ".ult", "un05": ".uni",
               "apun": ".uni"}
    # A MOD that plays a note with every effect but the jumps and with every
    # extended command, on four channels of both samples.
    periods = [856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360]
    cells = []
    for row in range(48):
        ch = row % 4
        eff, par = (row % 16, (row * 37) & 0xFF) if row < 32 else (0xE, ((row - 32) << 4) | (row % 5 + 1))
        if eff in (0xB, 0xD):  # a jump would end the one-pattern song
            eff, par = 0xC, 0x20
        elif (eff == 0xF and par < 0x20) or (eff == 0xE and par >> 4 in (0x6, 0xE)):
            par = 0x03
        cells.append((row, ch, periods[row % 16] >> (row // 16 % 2), 1 + row % 2, eff, par))
    seeds["play"]["module_mod_effects"] = play(0, [(0, 1, 0x80 | 70), (1, 0, 0x80 | 50)],
                                               kind(".mod", mod_seed(cells=cells)))
    loader_seeds = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "fuzz", "mloader")
    for i, (name, suffix) in enumerate(modules.items()):
        path = os.path.join(loader_seeds, "seed-" + name)
        if os.path.isfile(path):
            options = [(0, 2, 0x80 | 80), (1, 1, 0x80 | 60)] if i % 3 == 0 else [(4, i, 0)] if i % 3 == 1 else []
            seeds["play"]["module_" + name] = play(i % 8, options, kind(suffix, open(path, "rb").read()))
    seeds["sample_file"] = {
        "mono16.wav": b"\x00" + wav_seed(),
        "stereo8.wav": b"\x04" + wav_seed(channels=2, bits=8, smpl=False),
        "float.wav": b"\x00" + wav_seed(fmt=3, bits=32),
        "mono16.aiff": b"\x01" + aiff_seed(),
        "stereo8.aifc": b"\x02" + aiff_seed(channels=2, bits=8, aifc=True),
        "by_content.wav": b"\x03" + wav_seed(),
    }
    seeds["playlist"] = {
        "names": b"song.mid\nother.mid\r\n\n@more.txt\nlist.pls\n",
        "self": b"a.mid\nfuzz.m3u\n",
        "long": b"x" * 3000 + b".mid\n",
    }
    import base64
    import binascii
    import quopri
    song = smf(0, 96, [b"\x00\x90\x3c\x64\x60\x80\x3c\x00" + meta(0, 0x2F, b"")]) + b"\x90" * 5
    uu = b"".join(binascii.b2a_uu(song[i:i + 45]) for i in range(0, len(song), 45)) + b"`\nend\n"
    # binhex -d of a short song (macutils), behind the opening colon.
    hqx = (b"#(4TERNZE@PN!&4&@&40380\"!*!&(`!!!!#VZ%e8D'3!!!!'!!!!!3\"J694bD`!\n"
           b"!!!3!rbm!N!#3!*!!N!#3!(NF!!!:\n")
    seeds["decode"] = {
        "base64": b"\x00" + base64.encodebytes(song),
        "qp": b"\x01" + quopri.encodestring(song) + b"soft=\nbreak=\r\n=3D",
        "uu": b"\x02" + uu,
        "uu_html": b"\x0a" + b'"  &lt;\n' + uu,
        "binhex_image": b"\x03" + hqx,
        "binhex_data": b"\x14" + hqx,
    }
    # LHa members of the test fixtures: method index and declared size in
    # front of the stored data.
    lzh_methods = [b"-lh0-", b"-lh1-", b"-lh2-", b"-lh3-", b"-lh4-", b"-lh5-", b"-lzs-", b"-lz5-",
                   b"-lz4-", b"-lhd-", b"-lh6-", b"-lh7-"]
    seeds["unlzh"] = {}
    fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "lzh")
    for name in sorted(os.listdir(fixtures)) if os.path.isdir(fixtures) else []:
        if not name.endswith(".lzh"):
            continue
        a = open(os.path.join(fixtures, name), "rb").read()
        pos = 0
        while pos + 22 <= len(a) and a[pos] != 0:
            level, method = a[pos + 20], a[pos + 2:pos + 7]
            csize, osize = struct.unpack_from("<II", a, pos + 7)
            if level == 2:
                data_at = pos + struct.unpack_from("<H", a, pos)[0]
            else:
                data_at, ext = pos + a[pos] + 2, pos + a[pos]
                size = struct.unpack_from("<H", a, ext)[0] if level == 1 else 0
                while size:
                    data_at += size
                    csize -= size
                    ext += size
                    size = struct.unpack_from("<H", a, ext)[0]
            if method in lzh_methods and osize < (1 << 20):
                i = lzh_methods.index(method)
                data = a[data_at:data_at + csize]
                seeds["unlzh"]["%s_%s" % (name[:-4], method.decode().strip("-"))] = (
                    bytes([0x30 | i]) + struct.pack("<I", osize)[:3] + data)
            pos = data_at + csize
    # First byte: divisions (bits 0-2), MIMPI level (3-5), TTY tracer (6),
    # time signatures (7).
    wrd_basic = (b"@STARTUP(0)\n@COLOR(3)\nhello\n@LOCATE(10,5)\n@TCLS(1,1,80,25,0,32)\n"
                 b"@ESC(2J)\n@PAL(#1,777,0,0,0,0,0,0,0,0,0,0,0,0,0,0,fff)\n^VSGE(5)\n^PAL(1,2)\n")
    wrd_timing = (b"@WMODE(11,1)\nab_c;\n|gr|\\x\n@FADE(1,2)\n@INKEY(3)\n@WAIT(3,48)\n"
                  b"@REST(2,12)\n@OFFSET(2)\n@WAIT(1)\n@ENDWAIT\n@WMODE(0,1)\n@MAG(a.mag,,,2,1)\n")
    wrd_mimpi = (b"text first\n@WAIT(2);\n@WMODE(3)\n@COLOR(1):@COLOR(2)\n@GSCREEN(1.2)\n"
                 b"@ \n@REST(5)\n@STOP\n@MIDI(1,2,3)\n^ZZZ(1)\n@ZZZ(1) tail\n\x1a after\n")
    seeds["wrd"] = {
        "basic": b"\x80" + wrd_basic,
        "tty": b"\xc0" + wrd_basic,
        "timing": b"\x88" + wrd_timing,
        "tiny_divisions": b"\x8b" + wrd_timing,
        "no_divisions": b"\x04" + wrd_timing,
        "mimpi2": b"\x90" + wrd_mimpi,
        "mimpi9": b"\xa0" + wrd_mimpi,
    }
    # Mails: multipart with every encoding, an LHa archive part, nesting.
    from email.mime.multipart import MIMEMultipart
    from email.mime.application import MIMEApplication
    from email.mime.text import MIMEText
    from email.encoders import encode_quopri
    import gzip as gzip_module

    def lzh_stored(name, data):
        body = (b"-lh0-" + struct.pack("<II", len(data), len(data)) + b"\x00\x00\x00\x5a\x20\x02\x00\x00U" +
                struct.pack("<H", len(name) + 3) + b"\x01" + name + b"\x00\x00")
        return struct.pack("<H", len(body) + 2) + body + data

    mail = MIMEMultipart()
    mail.preamble = "A preamble."
    mail.attach(MIMEApplication(song, Name="b64.mid"))
    mail.attach(MIMEApplication(song, _encoder=encode_quopri, Name="qp.mid"))
    mail.attach(MIMEText("begin 644 uu.mid\n" + uu.decode()))
    inner = MIMEMultipart()
    inner.attach(MIMEApplication(lzh_stored(b"in.mid", song) + b"\x00", Name="songs.lzh"))
    inner.attach(MIMEApplication(gzip_module.compress(song), Name="z.mid.gz"))
    mail.attach(inner)
    mail.attach(MIMEText("(This file must be converted with BinHex 4.0)\n\n:" + hqx.decode()))
    seeds["mime"] = {
        "multipart": mail.as_string().encode(),
        "single": b"Subject: x\nContent-Transfer-Encoding: base64\n\n" + base64.encodebytes(song),
        "macbinary": b"\x00" * 128 + b"Content-Type: multipart/mixed; boundary=q\n\n--q\n\nx\n--q--\n",
    }
    for harness, files in seeds.items():
        d = os.path.join(out, harness)
        os.makedirs(d, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
