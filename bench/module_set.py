"""What the module benches share: the modules they take when none are named,
their command line, and a module rendered by melodune and by openmpt123
side by side."""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NOT_MODULES = (".md", ".tsv", ".txt")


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


def arguments(doc):
    """The command line (-b, -j, -m, --tsv, modules), described by the first
    line of doc; exits when openmpt123 is not installed."""
    ap = argparse.ArgumentParser(description=doc.splitlines()[0])
    ap.add_argument("-b", "--binary", default=os.path.join(ROOT, "build", "melodune"))
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("-m", "--options", default="", help="extra melodune options, one string")
    ap.add_argument("--tsv")
    ap.add_argument("modules", nargs="*")
    args = ap.parse_args()
    if shutil.which("openmpt123") is None:
        sys.exit("openmpt123 is not installed")
    return args


def modules(args):
    """The modules named, else the default ones; exits when there are none."""
    mods = args.modules or default_modules()
    if not mods:
        sys.exit("no modules")
    return mods


def compare_renders(mod, melodune, options, work, measure):
    """Renders mod with melodune (a configuration that names no instrument,
    then the options) and with openmpt123 --render (16-bit, 44100 Hz,
    stereo) in a directory of its own under work, removed after, and gives
    measure(melodune's WAV, openmpt123's WAV), or an error text when a
    render fails."""
    name = os.path.basename(mod)
    d = tempfile.mkdtemp(dir=work)
    try:
        theirs_in = os.path.join(d, name)
        shutil.copyfile(mod, theirs_in)
        # The front end knows modules by their extensions; Oktalyzer files
        # have none of them and play under a .mod name.
        ours_in = theirs_in[:-4] + ".mod" if name.lower().endswith(".okt") else theirs_in
        if ours_in != theirs_in:
            shutil.copyfile(mod, ours_in)
        cfg = os.path.join(d, "empty.cfg")
        open(cfg, "w").close()
        ours_wav = os.path.join(d, "melodune.wav")
        env = dict(os.environ, MELODUNE_NO_START_DELAY="1")
        r = subprocess.run([melodune, "-c", cfg, *options, "-Ow", "-o", ours_wav, ours_in], env=env,
                           capture_output=True)
        if r.returncode != 0 or not os.path.exists(ours_wav):
            return f"{name}: melodune failed ({r.returncode})"
        r = subprocess.run(["openmpt123", "--quiet", "--render", "--force", "--no-float", "--samplerate", "44100",
                            "--channels", "2", theirs_in], capture_output=True)
        if r.returncode != 0 or not os.path.exists(theirs_in + ".wav"):
            return f"{name}: openmpt123 failed ({r.returncode})"
        return measure(ours_wav, theirs_in + ".wav")
    finally:
        shutil.rmtree(d, ignore_errors=True)


def measure_all(mods, jobs, prefix, measure):
    """measure(module, work directory) of every module, jobs at a time, in a
    work directory (named with prefix) removed after. Results that are text
    are errors: they go to standard error. Gives the other results, in the
    modules' order, and whether any module failed."""
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
            results = list(ex.map(lambda m: measure(m, work), mods))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    rows = [r for r in results if not isinstance(r, str)]
    for r in results:
        if isinstance(r, str):
            print(r, file=sys.stderr)
    return rows, len(rows) != len(results)
