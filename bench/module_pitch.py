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
import argparse
import concurrent.futures
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NOT_MODULES = (".md", ".tsv", ".txt")
# Fewer frames than this hold too little music to judge a file by.
MIN_FRAMES = 20


def default_modules():
    mods = []
    shared = os.path.join(ROOT, "..", "shared", "modules")
    if not os.path.isdir(shared):
        common = subprocess.run(["git", "-C", ROOT, "rev-parse", "--path-format=absolute", "--git-common-dir"],
                                capture_output=True, text=True).stdout.strip()
        if common:
            shared = os.path.join(common, "..", "..", "shared", "modules")
    dirs = [shared] if os.path.isdir(shared) else []
    for pkg in ("tecnoballz-data", "pingus-data"):
        out = subprocess.run([os.path.join(ROOT, "scripts", "fetch-modules.sh"), pkg,
                              os.path.join(ROOT, ".cache", "modules", pkg)],
                             capture_output=True, text=True)
        lines = out.stdout.strip().splitlines()
        if out.returncode == 0 and lines:
            dirs.append(lines[-1])
        else:
            print(f"{pkg} could not be fetched", file=sys.stderr)
    for d in dirs:
        for n in sorted(os.listdir(d)):
            if not n.startswith(".") and not n.endswith(NOT_MODULES):
                mods.append(os.path.join(d, n))
    return mods


def measure(mod, melodune, compare, options, work):
    """(name, frames, compared, median cents) or an error text."""
    name = os.path.basename(mod)
    d = tempfile.mkdtemp(dir=work)
    try:
        theirs_in = os.path.join(d, name)
        shutil.copyfile(mod, theirs_in)
        # The front end knows Oktalyzer files only under a .mod name.
        ours_in = theirs_in[:-4] + ".mod" if name.lower().endswith(".okt") else theirs_in
        if ours_in != theirs_in:
            shutil.copyfile(mod, ours_in)
        cfg = os.path.join(d, "empty.cfg")
        open(cfg, "w").close()
        ours_wav = os.path.join(d, "melodune.wav")
        env = dict(os.environ, MELODUNE_NO_START_DELAY="1")
        r = subprocess.run([melodune, "-c", cfg, "-EFreverb=d", "-EFchorus=d", "-EFresamp=l", *options, "-Ow",
                            "-o", ours_wav, ours_in], env=env, capture_output=True)
        if r.returncode != 0 or not os.path.exists(ours_wav):
            return f"{name}: melodune failed ({r.returncode})"
        r = subprocess.run(["openmpt123", "--quiet", "--render", "--force", "--no-float", "--samplerate", "44100",
                            "--channels", "2", theirs_in], capture_output=True)
        if r.returncode != 0 or not os.path.exists(theirs_in + ".wav"):
            return f"{name}: openmpt123 failed ({r.returncode})"
        r = subprocess.run([compare, ours_wav, theirs_in + ".wav"], capture_output=True, text=True)
        if r.returncode != 0:
            return f"{name}: {r.stderr.strip()}"
        frames, compared, cents = r.stdout.split()
        return (name, int(frames), int(compared), float(cents))
    finally:
        shutil.rmtree(d, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("-b", "--binary", default=os.path.join(ROOT, "build", "melodune"))
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("-m", "--options", default="", help="extra melodune options, one string")
    ap.add_argument("--tsv")
    ap.add_argument("modules", nargs="*")
    args = ap.parse_args()
    if shutil.which("openmpt123") is None:
        sys.exit("openmpt123 is not installed")
    # The measure is built where the binary was, or in the tree's build.
    build = os.path.dirname(os.path.abspath(args.binary))
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        build = os.path.join(ROOT, "build")
    if subprocess.run(["cmake", "--build", build, "--target", "melodune_pitch_compare"],
                      capture_output=True).returncode != 0:
        sys.exit(f"melodune_pitch_compare could not be built in {build}")
    compare = os.path.join(build, "melodune_pitch_compare")
    mods = args.modules or default_modules()
    if not mods:
        sys.exit("no modules")
    work = tempfile.mkdtemp(prefix="module-pitch.")
    try:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as ex:
            results = list(ex.map(lambda m: measure(m, os.path.abspath(args.binary), compare, args.options.split(),
                                                    work), mods))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    rows = [r for r in results if not isinstance(r, str)]
    for r in results:
        if isinstance(r, str):
            print(r, file=sys.stderr)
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
    return 1 if len(rows) != len(results) else 0


if __name__ == "__main__":
    sys.exit(main())
