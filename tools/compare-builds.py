#!/usr/bin/env python3
"""Runs two builds of the tool on the same bases and says where they differ.

    tools/compare-builds.py OLD_BASVET NEW_BASVET BASES_DIR [--switches "/F;/F /U;..."]

BASES_DIR holds bases (NAME.jhr, NAME.jdx, NAME.jdt; a missing .jdx is a
base without an index). For every base and every switch set, each build
runs twice on its own fresh copy: the switches, then the same again, and
what the runs leave is compared: standard output, standard error, exit
status, and every file in the copy's directory (the repaired base, the
backups, their manifest but for the time of the run). A change of behaviour meant by a change of the code shows up
here; anything else is a fault. Prints one line per difference, then a
count; exits 1 when anything differs.

The bases may come from the transcripts (jambuild RECIPE DIR/NAME), the
fuzz inputs (fuzz_replay raw|built FILE DIR/NAME), or the benchmark
generator (bench_gen SCENARIO COUNT DIR/NAME).
"""
import argparse
import hashlib
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile

DEFAULT_SWITCHES = ["/F", "/F /U", "/F /D", "", "/U /D", "--status", "--status /F --verbose"]


def digest_dir(path):
    out = {}
    for name in sorted(os.listdir(path)):
        with open(os.path.join(path, name), "rb") as f:
            data = f.read()
        if name.lower().endswith(".manifest.bak"):
            # The manifest says when the repair ran, and its last line is a
            # CRC over that too: two runs differ there whatever they did.
            data = b"".join(l for l in data.splitlines(True) if not l.startswith((b"time ", b"end ")))
        out[name] = hashlib.sha256(data).hexdigest()[:16]
    return out


def run_case(exe, base_dir, name, switches, work):
    d = os.path.join(work, "case")
    if os.path.exists(d):
        shutil.rmtree(d)
    os.makedirs(d)
    for ext in ("jhr", "jdx", "jdt"):
        src = os.path.join(base_dir, name + "." + ext)
        if os.path.exists(src):
            shutil.copy(src, os.path.join(d, "b." + ext))
    results = []
    for _ in range(2):
        p = subprocess.run([exe, os.path.join(d, "b")] + switches.split(), capture_output=True, timeout=120)
        # The base's path is the same for both builds; only its directory differs.
        out = p.stdout.replace(d.encode(), b"DIR")
        err = p.stderr.replace(d.encode(), b"DIR")
        results.append((p.returncode, out, err, digest_dir(d)))
    return results


def compare_one(job):
    old, new, bases, name, sw = job
    with tempfile.TemporaryDirectory() as work:
        a = run_case(old, bases, name, sw, os.path.join(work, "a"))
        b = run_case(new, bases, name, sw, os.path.join(work, "b"))
    return name, sw, a, b


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("bases")
    ap.add_argument("--switches", default=";".join(DEFAULT_SWITCHES))
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--show", type=int, default=3, help="show the output of this many differing cases")
    args = ap.parse_args()
    names = sorted({f.rsplit(".", 1)[0] for f in os.listdir(args.bases) if f.endswith(".jhr")})
    jobs = [(args.old, args.new, args.bases, name, sw) for name in names for sw in args.switches.split(";")]
    differ = 0
    shown = 0
    with multiprocessing.Pool(args.jobs) as pool:
        for name, sw, a, b in pool.imap(compare_one, jobs, chunksize=8):
                if a == b:
                    continue
                differ += 1
                for i, (ra, rb) in enumerate(zip(a, b)):
                    what = [k for k, x, y in zip(("status", "stdout", "stderr", "files"), ra, rb) if x != y]
                    if what:
                        print(f"{name} [{sw}] run {i + 1}: {', '.join(what)}")
                        if shown < args.show:
                            shown += 1
                            if ra[1] != rb[1]:
                                sys.stdout.write("--- old\n" + ra[1].decode(errors="replace"))
                                sys.stdout.write("--- new\n" + rb[1].decode(errors="replace"))
    print(f"{differ} of {len(jobs)} runs differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
