#!/usr/bin/env python3
"""Pitch of module renders beside openmpt123's.

Renders each module with melodune (no reverb or chorus, linear
interpolation: neither moves a pitch; a configuration that names no
instrument) and with openmpt123 --render (16-bit, 44100 Hz, stereo), takes
the strongest partial of every quarter second of each (16384-sample Hann
frames) and prints per file the median offset of melodune's against
openmpt123's over the frames where both hold a clear partial within 150
cents of each other, and the median of the file medians per format.

    bench/module_pitch.py [-b MELODUNE] [-j JOBS] [-m OPTIONS] [--tsv FILE] [MODULE ...]

Without modules it takes those of ../shared/modules and the module sets of
tecnoballz-data and pingus-data (scripts/fetch-modules.sh). The measure is
the one of the test ModulePitch.RealModulesPlayAtTheReferencePitch
(tests/support/pitch_track.cpp, built here as melodune_pitch_compare).
Needs openmpt123 (apt-get install --no-install-recommends openmpt123).
"""
import os
import statistics
import subprocess
import sys

import module_set

# Fewer frames than this hold too little music to judge a file by.
MIN_FRAMES = 20


def measure(mod, melodune, compare, options, work):
    """(name, frames, compared, median cents) or an error text."""
    name = os.path.basename(mod)

    def offset(ours_wav, theirs_wav):
        r = subprocess.run([compare, ours_wav, theirs_wav], capture_output=True, text=True)
        if r.returncode != 0:
            return f"{name}: {r.stderr.strip()}"
        frames, compared, cents = r.stdout.split()
        return (name, int(frames), int(compared), float(cents))

    return module_set.compare_renders(mod, melodune, ["-EFreverb=d", "-EFchorus=d", "-EFresamp=l", *options], work,
                                      offset)


def main():
    args = module_set.arguments(__doc__)
    # The measure is built where the binary was, or in the tree's build.
    build = os.path.dirname(os.path.abspath(args.binary))
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        build = os.path.join(module_set.ROOT, "build")
    if subprocess.run(["cmake", "--build", build, "--target", "melodune_pitch_compare"],
                      capture_output=True).returncode != 0:
        sys.exit(f"melodune_pitch_compare could not be built in {build}")
    compare = os.path.join(build, "melodune_pitch_compare")
    mods = module_set.modules(args)
    melodune = os.path.abspath(args.binary)
    rows, failed = module_set.measure_all(
        mods, args.jobs, "module-pitch.", lambda m, work: measure(m, melodune, compare, args.options.split(), work))
    print("| module | frames | compared | offset (cents) |")
    print("|---|---|---|---|")
    for name, frames, compared, cents in rows:
        offset = f"{cents:+.1f}" if compared >= MIN_FRAMES else "no clear pitch"
        print(f"| {name} | {frames} | {compared} | {offset} |")
    by_format = {}
    for name, _, compared, cents in rows:
        if compared >= MIN_FRAMES:
            by_format.setdefault(name.rsplit(".", 1)[-1].lower(), []).append(cents)
    print("\n| format | files | median offset (cents) | lowest | highest |")
    print("|---|---|---|---|---|")
    for fmt, v in sorted(by_format.items()):
        print(f"| {fmt} | {len(v)} | {statistics.median(v):+.1f} | {min(v):+.1f} | {max(v):+.1f} |")
    if args.tsv:
        with open(args.tsv, "w") as f:
            f.write("module\tframes\tcompared\tmedian_cents\n")
            for name, frames, compared, cents in rows:
                f.write(f"{name}\t{frames}\t{compared}\t{cents:.2f}\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
