#!/usr/bin/env python3
"""Loudness of module renders beside openmpt123's.

Renders each module with melodune (at its defaults, with a configuration
that names no instrument: modules bring their own samples) and with
openmpt123 --render (16-bit, 44100 Hz, stereo, its other defaults), and
prints a Markdown table: the RMS level of each render in dB below full
scale, their difference, the number of samples at or beyond +-32767 in
each, and the tracker openmpt123 --info takes the file for. The RMS is taken over the frames both renders have (melodune adds the
ring-out of the last notes), so both sides are measured over the same music.

    bench/module_loudness.py [-b MELODUNE] [-j JOBS] [-m OPTIONS] [--tsv FILE] [MODULE ...]

Without modules it takes those of ../shared/modules and the module sets of
tecnoballz-data and pingus-data (scripts/fetch-modules.sh). -m passes extra
options to melodune. --tsv also writes the figures as tab-separated values.
Needs openmpt123 (apt-get install --no-install-recommends openmpt123).
"""
import array
import math
import operator
import os
import statistics
import struct
import subprocess
import sys

import module_set


def pcm16(path):
    """The 16-bit samples of a WAV file, interleaved, as an array('h')."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos = 12
    fmt = None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif tag == b"data":
            if fmt is None or fmt[0] != 1 or fmt[5] != 16 or fmt[1] != 2:
                raise ValueError(f"{path}: not 16-bit stereo PCM")
            a = array.array("h")
            a.frombytes(body[:len(body) & ~1])
            if sys.byteorder != "little":
                a.byteswap()
            return a
        pos += 8 + size + (size & 1)
    raise ValueError(f"{path}: no data")


def clipped(a):
    return a.count(32767) + a.count(-32767) + a.count(-32768)


def rms_db(a):
    if len(a) == 0:
        return -math.inf
    ms = sum(map(operator.mul, a, a)) / len(a)
    return 10 * math.log10(ms / 32768.0 ** 2) if ms > 0 else -math.inf


def tracker_line(path):
    """openmpt123's tracker identification of a file ("" when it names none)."""
    out = subprocess.run(["openmpt123", "--info", path], capture_output=True, text=True, errors="replace").stdout
    for line in out.splitlines():
        if line.startswith("Tracker"):
            return line.split(": ", 1)[1].strip() if ": " in line else ""
    return ""


def measure(mod, melodune, options, work):
    """(name, ours dB, theirs dB, ours clipped, theirs clipped, ours samples, theirs samples, tracker)
    or an error text."""
    name = os.path.basename(mod)

    def levels(ours_wav, theirs_wav):
        ours, theirs = pcm16(ours_wav), pcm16(theirs_wav)
        n = min(len(ours), len(theirs))
        # Clipping counts over the whole render; the level over the common part.
        return (name, rms_db(ours[:n]), rms_db(theirs[:n]), clipped(ours), clipped(theirs), len(ours), len(theirs),
                tracker_line(mod))

    return module_set.compare_renders(mod, melodune, options, work, levels)


def main():
    args = module_set.arguments(__doc__)
    mods = module_set.modules(args)
    melodune = os.path.abspath(args.binary)
    rows, failed = module_set.measure_all(mods, args.jobs, "module-loudness.",
                                          lambda m, work: measure(m, melodune, args.options.split(), work))
    print("| module | melodune dB | openmpt123 dB | difference dB | melodune clipped | openmpt123 clipped "
          "| openmpt123 tracker |")
    print("|---|---|---|---|---|---|---|")
    for name, ours, theirs, oc, tc, on, tn, tracker in rows:
        print(f"| {name} | {ours:.1f} | {theirs:.1f} | {ours - theirs:+.1f} | {oc} ({100 * oc / max(on, 1):.2f}%) "
              f"| {tc} ({100 * tc / max(tn, 1):.2f}%) | {tracker} |")
    diffs = [o - t for _, o, t, *_ in rows if math.isfinite(o) and math.isfinite(t)]
    if diffs:
        q = statistics.quantiles(diffs, n=4) if len(diffs) > 1 else [diffs[0]] * 3
        print(f"\n{len(rows)} modules: difference median {statistics.median(diffs):+.1f} dB, quartiles "
              f"{q[0]:+.1f} and {q[2]:+.1f} dB, range {min(diffs):+.1f} to {max(diffs):+.1f} dB; "
              f"{sum(1 for r in rows if r[3] > 0)} melodune renders clip, "
              f"{sum(1 for r in rows if r[4] > 0)} openmpt123 renders clip")
    if args.tsv:
        with open(args.tsv, "w") as f:
            f.write("module\tmelodune_db\topenmpt_db\tmelodune_clipped\topenmpt_clipped\tmelodune_samples\t"
                    "openmpt_samples\topenmpt_tracker\n")
            for r in rows:
                f.write("\t".join(str(x) if not isinstance(x, float) else f"{x:.3f}" for x in r) + "\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
