#!/usr/bin/env python3
"""Times the release build of basvet on large bases, against the floor.

Usage: bench/run.py [--build build/release] [--work /tmp/basvet-bench]
                    [--runs 5] [--quick]

For every scenario the base is generated once (bench_gen), then the tool is
run --runs times without /F (every pass runs; only the write-back is left
out) and the floor program as often. Printed per scenario: the median wall
time of both, their ratio, and the tool's peak resident memory against the
budget of the .jhr plus the .jdx plus 16 MiB. --quick runs small bases once,
as a smoke test.
"""
import argparse
import os
import statistics
import subprocess
import sys

MIB = 1024 * 1024

FULL = [
    # name, scenario, messages, ratio target
    ("sound-10k", "sound", 10_000, None),
    ("sound-100k", "sound", 100_000, None),
    ("sound-1M", "sound", 1_000_000, 1.3),
    ("wiped-1M", "wiped", 1_000_000, 2.0),
    ("alternate-1M", "alternate", 1_000_000, 3.0),
    ("damage10-1M", "damage10", 1_000_000, 2.0),
    ("damage10-bare-1M", "damage10-bare", 1_000_000, 2.0),
]
QUICK = [(f"{name.rsplit('-', 1)[0]}-2k", kind, 2000, None) for name, kind, _, _ in FULL[2:]]


def timed(spawn, cmd):
    """Runs cmd with output discarded; returns (seconds, peak RSS bytes, status)."""
    out = subprocess.run([spawn] + cmd, check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1]) * 1024, int(out[2])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--work", default="/tmp/basvet-bench")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    tool = os.path.join(args.build, "basvet")
    gen = os.path.join(args.build, "bench", "bench_gen")
    floor = os.path.join(args.build, "bench", "bench_floor")
    spawn = os.path.join(args.build, "bench", "bench_spawn")
    for exe in (tool, gen, floor, spawn):
        if not os.access(exe, os.X_OK):
            sys.exit(f"missing {exe}: build the release preset first")
    scenarios = QUICK if args.quick else FULL
    runs = 1 if args.quick else args.runs
    os.makedirs(args.work, exist_ok=True)

    rows, failures, medians = [], [], {}
    for name, kind, count, target in scenarios:
        base = os.path.join(args.work, name)
        if not os.path.exists(base + ".jdt"):
            subprocess.run([gen, kind, str(count), base], check=True)
        sizes = os.path.getsize(base + ".jhr") + os.path.getsize(base + ".jdx")
        timed(spawn, [tool, base])  # warm the page cache for both programs alike
        tool_runs = [timed(spawn, [tool, base]) for _ in range(runs)]
        floor_runs = [timed(spawn, [floor, base]) for _ in range(runs)]
        status = {r[2] for r in tool_runs}
        if status != {0}:
            failures.append(f"{name}: exit status {sorted(status)}")
        wall = statistics.median(r[0] for r in tool_runs)
        floor_wall = statistics.median(r[0] for r in floor_runs)
        rss = max(r[1] for r in tool_runs)
        budget = sizes + 16 * MIB
        ratio = wall / floor_wall if floor_wall > 0 else float("inf")
        medians[name] = wall
        rows.append((name, count, sizes / MIB, wall, floor_wall, ratio, rss / MIB, budget / MIB))
        if not args.quick:
            if target is not None and ratio > target:
                failures.append(f"{name}: {ratio:.2f} x the floor, target {target}")
            if rss > budget:
                failures.append(f"{name}: peak RSS {rss / MIB:.1f} MiB over {budget / MIB:.1f} MiB")

    print("| scenario | messages | .jhr+.jdx MiB | wall s | floor s | ratio | peak RSS MiB | budget MiB |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        print(f"| {r[0]} | {r[1]:,} | {r[2]:.1f} | {r[3]:.3f} | {r[4]:.3f} | {r[5]:.2f} | {r[6]:.1f} | {r[7]:.1f} |")
    if "sound-1M" in medians and "sound-100k" in medians:
        growth = medians["sound-1M"] / medians["sound-100k"]
        print(f"\ngrowth 1M / 100k: {growth:.1f} x (target at most 12 x)")
        if growth > 12:
            failures.append(f"growth {growth:.1f} x")
    for f in failures:
        print("TARGET MISSED:", f)
    # A smoke run only proves that the benchmark works; timings are never
    # asserted there.
    return 1 if (failures and not args.quick) else 0


if __name__ == "__main__":
    sys.exit(main())
