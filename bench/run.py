#!/usr/bin/env python3
"""Times the release build of basvet on large bases, against the floor of the work.

Usage: bench/run.py [--build build/release] [--work /tmp/basvet-bench]
                    [--runs 5] [--quick | --ten-million]

Every scenario's base is generated once (bench_gen) and kept in --work. The
tool is then run without /F (as a check runs: only the write-back is left
out), interleaved with the two ways of the floor program (bench_floor):
tool, floor read, floor map, tool, ... --runs times warm, and as often cold,
where before each run the page cache drops the base files' pages (and only
theirs: posix_fadvise DONTNEED on each file). The floor of a scenario is the
faster way's median; the ratio is the tool's median over it.

/F is measured on the base with 10% damage: before each timed run a fresh
copy of its .jhr and .jdx is made and flushed (outside the timing), then the
tool's /F run alternates with the floor's check followed by its write-back
(backups copied in the kernel, rewrites in place, all flushed). The floor
rewrites either as many pages as the tool's repair changes (spread evenly
over each file) or the files whole; the faster is its floor, both are shown.
The checks alone (tool and floor, without /F) are timed in the same rounds;
a write-back is the /F run's median less its check's, and the target is
the tool's write-back against the floor's.

Every scenario is measured at 100,000 and at 1,000,000 messages (sound also
at 10,000); the growth of a scenario is the tool's warm median at a million
over the one at a hundred thousand. The shuffled and the reversed index lead
every record to another position's header, so the texts the checks read lie
far from index order.

The targets are checked here and printed as PASS or FAIL lines; the exit
status is 1 when one fails. --quick runs small bases once, as a smoke test
of the benchmark itself: nothing is asserted. --ten-million adds bases of
ten million messages (a .jhr near 2 GiB) after saying how much disk they need.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

MIB = 1024 * 1024
GIB = 1024 * MIB
PAGE = os.sysconf("SC_PAGE_SIZE")

DESCRIPTIONS = {
    "sound": "sound",
    "wiped": "whole index wiped",
    "damage10": "10% damage of every kind",
    "alternate": "every other header damaged",
    "damage10-bare": "the same, texts without origin lines",
    "shuffled": "shuffled index",
    "reversed": "reversed index",
}

# Check targets: the tool's time over the floor's, at a million messages.
# The shuffled and the reversed index lead every record to another
# position's header, so the texts the checks read lie far from index order.
CHECK_TARGETS = {
    "sound": 1.15,
    "wiped": 1.5,
    "damage10": 1.8,
    "damage10-bare": 1.8,
    "alternate": 2.0,
    "shuffled": 3.0,
    "reversed": 3.0,
}
# The scenarios of a full run, each at 100,000 and at 1,000,000 messages.
KINDS = ("sound", "wiped", "damage10", "alternate", "damage10-bare", "shuffled", "reversed")
GROWTH_TARGET = 11.0  # each scenario, 1,000,000 messages against 100,000 (warm medians)
FIX_TARGET = 1.2  # the write-back of /F (its time less the check's) against the floor's
BUDGET_SLACK = 16 * MIB  # peak memory: the .jhr plus the .jdx plus this

# Sizes per message of the --short-texts bases (bench_gen), to say how much
# disk the ten-million bases need before they are built; a little over what
# the generator makes.
SHORT_BYTES = {".jhr": 180, ".jdx": 8, ".jdt": 90}
GENERATOR_BYTES_PER_MESSAGE = 470  # the generator's peak memory


class Scenario:
    def __init__(self, kind, count, short=False, target=None):
        self.kind, self.count, self.short, self.target = kind, count, short, target
        size = f"{count // 1_000_000}M" if count >= 1_000_000 else f"{count // 1000}k" if count >= 1000 else str(count)
        self.name = f"{kind}{'-short' if short else ''}-{size}"
        self.title = DESCRIPTIONS[kind] + (", short texts" if short else "")


def full_scenarios():
    return [Scenario("sound", 10_000)] + [
        sc
        for kind in KINDS
        for sc in (Scenario(kind, 100_000), Scenario(kind, 1_000_000, target=CHECK_TARGETS[kind]))
    ]


def quick_scenarios():
    return [Scenario("sound", 200)] + [Scenario(kind, 2000) for kind in KINDS]


def ten_million_scenarios():
    return [Scenario("sound", 10_000_000, short=True), Scenario("damage10", 10_000_000, short=True)]


class Bench:
    def __init__(self, args):
        self.tool = os.path.join(args.build, "basvet")
        self.gen = os.path.join(args.build, "bench", "bench_gen")
        self.floor = os.path.join(args.build, "bench", "bench_floor")
        self.spawn = os.path.join(args.build, "bench", "bench_spawn")
        for exe in (self.tool, self.gen, self.floor, self.spawn):
            if not os.access(exe, os.X_OK):
                sys.exit(f"missing {exe}: build the release preset first")
        self.work = args.work

    def timed(self, cmd):
        """Runs cmd with its output discarded; returns (seconds, peak RSS bytes, status)."""
        out = subprocess.run([self.spawn] + cmd, check=True, capture_output=True, text=True).stdout.split()
        return float(out[0]), int(out[1]) * 1024, int(out[2])

    def base_of(self, sc):
        return os.path.join(self.work, sc.name)

    def generate(self, sc):
        """Builds the scenario's base unless it is there; its files are flushed,
        so that dropping their pages from the cache later drops them all."""
        base = self.base_of(sc)
        if os.path.exists(base + ".jdt"):
            return base
        temp = base + ".part"
        cmd = [self.gen, sc.kind, str(sc.count), temp] + (["--short-texts"] if sc.short else [])
        subprocess.run(cmd, check=True)
        for ext in (".jhr", ".jdx", ".jdt"):  # the .jdt last: its presence says the base is whole
            flush(temp + ext)
            os.rename(temp + ext, base + ext)
        return base


def flush(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def evict(base):
    """Drops the base files' pages from the page cache, and nothing else."""
    for ext in (".jhr", ".jdx", ".jdt"):
        fd = os.open(base + ext, os.O_RDONLY)
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def image_bytes(base):
    return os.path.getsize(base + ".jhr") + os.path.getsize(base + ".jdx")


def median(samples):
    return statistics.median(s[0] for s in samples)


class CheckResult:
    def __init__(self, sc, base):
        self.sc, self.images = sc, image_bytes(base)
        self.warm, self.cold = {}, {}

    def floor(self, temp):
        runs = getattr(self, temp)
        way = min(("read", "map"), key=lambda w: median(runs[w]))
        return median(runs[way]), way

    def ratio(self, temp):
        return median(getattr(self, temp)["tool"]) / self.floor(temp)[0]

    def peak_rss(self):
        return max(s[1] for runs in (self.warm, self.cold) for s in runs["tool"])


def measure_check(bench, sc, runs, failures):
    base = bench.generate(sc)
    programs = {
        "tool": [bench.tool, base],
        "read": [bench.floor, "read", base],
        "map": [bench.floor, "map", base],
    }
    result = CheckResult(sc, base)
    for cmd in programs.values():  # warms the page cache for all alike
        bench.timed(cmd)
    for temp, cold in (("warm", False), ("cold", True)):
        samples = {name: [] for name in programs}
        for _ in range(runs):
            for name, cmd in programs.items():
                if cold:
                    evict(base)
                samples[name].append(bench.timed(cmd))
        setattr(result, temp, samples)
        for name, got in samples.items():
            status = sorted({s[2] for s in got})
            if status != [0]:
                failures.append(f"{sc.name}: {name} exit status {status}")
    return result


def fresh_copy(base, fix_base):
    """The damaged .jhr and .jdx copied anew and flushed, without backups; the
    .jdt, which /F never writes, is shared by a hard link."""
    directory = os.path.dirname(fix_base)
    for name in os.listdir(directory):
        if name.startswith(".basvet-backup") or name.endswith(".bak"):
            os.remove(os.path.join(directory, name))
    for ext in (".jhr", ".jdx"):
        shutil.copyfile(base + ext, fix_base + ext)
        flush(fix_base + ext)
    if not os.path.exists(fix_base + ".jdt"):
        os.link(base + ".jdt", fix_base + ".jdt")


def pages_differing(path, backup):
    """How many pages of the repaired file differ from its backup, and how
    many pages it has."""
    differ = total = 0
    block = 256 * PAGE
    with open(path, "rb") as a, open(backup, "rb") as b:
        while True:
            x, y = a.read(block), b.read(block)
            if not x and not y:
                return differ, total
            total += (max(len(x), len(y)) + PAGE - 1) // PAGE
            if x == y:
                continue
            for k in range(0, max(len(x), len(y)), PAGE):
                if x[k:k + PAGE] != y[k:k + PAGE]:
                    differ += 1


class FixResult:
    pass


def measure_fix(bench, check, runs, failures):
    sc = check.sc
    base = bench.base_of(sc)
    fix_dir = os.path.join(bench.work, "fix")
    os.makedirs(fix_dir, exist_ok=True)
    for name in os.listdir(fix_dir):
        os.remove(os.path.join(fix_dir, name))
    fix_base = os.path.join(fix_dir, sc.name)

    # One repair first, to learn how many pages it changes.
    fresh_copy(base, fix_base)
    first = bench.timed([bench.tool, fix_base, "/F"])
    if first[2] != 0:
        failures.append(f"{sc.name} /F: exit status {first[2]}")
    jhr_pages = pages_differing(fix_base + ".jhr", fix_base + ".jhr.bak")
    jdx_pages = pages_differing(fix_base + ".jdx", fix_base + ".jdx.bak")

    way = check.floor("warm")[1]
    programs = {
        "tool": [bench.tool, fix_base, "/F"],
        "pages": [bench.floor, way, fix_base, f"--write-back={jhr_pages[0]},{jdx_pages[0]}"],
        "whole": [bench.floor, way, fix_base, "--write-back"],
    }
    # The checks alone, in the same rounds, so that each write-back is the
    # difference of two medians taken under the same conditions. They read
    # the generated base, which holds the same bytes and changes nothing.
    checks = {
        "tool check": [bench.tool, base],
        "floor check": [bench.floor, way, base],
    }
    samples = {name: [] for name in list(programs) + list(checks)}
    for _ in range(runs):
        for name, cmd in programs.items():
            fresh_copy(base, fix_base)
            samples[name].append(bench.timed(cmd))
        for name, cmd in checks.items():
            samples[name].append(bench.timed(cmd))
    for name, got in samples.items():
        status = sorted({s[2] for s in got})
        if status != [0]:
            failures.append(f"{sc.name} /F: {name} exit status {status}")
    for name in os.listdir(fix_dir):
        os.remove(os.path.join(fix_dir, name))

    fix = FixResult()
    fix.sc, fix.way, fix.images = sc, way, check.images
    fix.jhr_pages, fix.jdx_pages = jhr_pages, jdx_pages
    fix.tool = median(samples["tool"])
    fix.pages = median(samples["pages"])
    fix.whole = median(samples["whole"])
    fix.floor, fix.rewrite = min((fix.pages, "changed pages"), (fix.whole, "whole files"))
    fix.tool_write_back = fix.tool - median(samples["tool check"])
    fix.write_back = fix.floor - median(samples["floor check"])
    fix.rss = max(s[1] for s in samples["tool"])
    return fix


def machine():
    model = "unknown processor"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem = int(f.readline().split()[1]) * 1024
    return f"{model}, {os.cpu_count()} cores, {mem / GIB:.0f} GiB RAM, Linux {os.uname().release}"


def filesystem_of(path):
    path = os.path.realpath(path)
    best, kind = "", "unknown"
    with open("/proc/mounts") as f:
        for line in f:
            _, point, fstype = line.split()[:3]
            if (path == point or path.startswith(point.rstrip("/") + "/")) and len(point) > len(best):
                best, kind = point, fstype
    return kind


def ten_million_disk(bench, scenarios):
    """Bytes the ten-million bases still need on disk: the bases not yet built,
    and the /F copy of the damaged one with its backups."""
    need = 0
    for sc in scenarios:
        if not os.path.exists(bench.base_of(sc) + ".jdt"):
            need += sum(SHORT_BYTES.values()) * sc.count
    damaged = [sc for sc in scenarios if sc.kind == "damage10"][0]
    need += 2 * (SHORT_BYTES[".jhr"] + SHORT_BYTES[".jdx"]) * damaged.count
    return need


def write_back_ratio(f):
    """The tool's write-back over the floor's; infinite when noise leaves the
    floor's no time at all, so that such a run never passes unseen."""
    return f.tool_write_back / f.write_back if f.write_back > 0 else float("inf")


def growth_of(checks, sizes):
    """(title, small, large, ratio) for every scenario measured at both sizes:
    the tool's warm median at the larger over the smaller."""
    small, large = sizes
    tool = {(c.sc.title, c.sc.count): median(c.warm["tool"]) for c in checks}
    return [
        (c.sc.title, small, large, tool[(c.sc.title, large)] / tool[(c.sc.title, small)])
        for c in checks
        if c.sc.count == small and (c.sc.title, large) in tool
    ]


def print_tables(checks, fixes, growth):
    print("| scenario | messages | .jhr+.jdx MiB | tool s | floor s | ratio | cold tool s | cold floor s "
          "| cold ratio | peak RSS MiB | budget MiB |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for c in checks:
        wf, ww = c.floor("warm")
        cf, cw = c.floor("cold")
        print(f"| {c.sc.title} | {c.sc.count:,} | {c.images / MIB:.1f} | {median(c.warm['tool']):.3f} "
              f"| {wf:.3f} {ww} | {c.ratio('warm'):.2f} | {median(c.cold['tool']):.3f} | {cf:.3f} {cw} "
              f"| {c.ratio('cold'):.2f} | {c.peak_rss() / MIB:.1f} | {(c.images + BUDGET_SLACK) / MIB:.1f} |")

    print("\nThe two ways of the floor (median s; the faster one is the floor):\n")
    print("| scenario | messages | read warm | map warm | read cold | map cold |")
    print("|---|---:|---:|---:|---:|---:|")
    for c in checks:
        print(f"| {c.sc.title} | {c.sc.count:,} | {median(c.warm['read']):.3f} | {median(c.warm['map']):.3f} "
              f"| {median(c.cold['read']):.3f} | {median(c.cold['map']):.3f} |")

    if growth:
        print("\nGrowth, the tool's warm median at the larger size over the smaller:\n")
        print("| scenario | messages | growth |")
        print("|---|---:|---:|")
        for title, small, large, value in growth:
            print(f"| {title} | {small:,} to {large:,} | {value:.2f} x |")

    if fixes:
        print("\n/F on the damaged base, warm, against the floor of the check and the write-back. The floor"
              " rewrites either as many pages as the repair changed or the files whole, whichever is"
              " faster. The write-back is the /F run less the check alone, timed in the same rounds:\n")
        print("| scenario | messages | pages changed .jhr, .jdx | tool /F s | floor s | ratio "
              "| floor, changed pages s | floor, whole files s | tool write-back s | floor write-back s "
              "| write-back ratio | peak RSS MiB | budget MiB |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for f in fixes:
            print(f"| {f.sc.title} | {f.sc.count:,} | {f.jhr_pages[0]:,} of {f.jhr_pages[1]:,}, "
                  f"{f.jdx_pages[0]:,} of {f.jdx_pages[1]:,} | {f.tool:.3f} | {f.floor:.3f} {f.way}, {f.rewrite} "
                  f"| {f.tool / f.floor:.2f} | {f.pages:.3f} | {f.whole:.3f} | {f.tool_write_back:.3f} "
                  f"| {f.write_back:.3f} | {write_back_ratio(f):.2f} | {f.rss / MIB:.1f} "
                  f"| {(f.images + BUDGET_SLACK) / MIB:.1f} |")


def verdicts(checks, fixes, growth):
    """(passed, line) for every target."""
    out = []
    for c in checks:
        budget = c.images + BUDGET_SLACK
        out.append((c.peak_rss() <= budget,
                    f"{c.sc.name}: peak RSS {c.peak_rss() / MIB:.1f} MiB, budget {budget / MIB:.1f} MiB"))
        if c.sc.target is not None:
            for temp in ("warm", "cold"):
                r = c.ratio(temp)
                out.append((r <= c.sc.target, f"{c.sc.name}: {temp} {r:.2f} x the floor, target {c.sc.target} x"))
    for title, small, large, value in growth:
        out.append((value <= GROWTH_TARGET,
                    f"{title}: growth {large:,} / {small:,} messages {value:.2f} x, target {GROWTH_TARGET} x"))
    for f in fixes:
        r = write_back_ratio(f)
        out.append((r <= FIX_TARGET, f"{f.sc.name} /F: the write-back {r:.2f} x its floor, target {FIX_TARGET} x"))
        budget = f.images + BUDGET_SLACK
        out.append((f.rss <= budget, f"{f.sc.name} /F: peak RSS {f.rss / MIB:.1f} MiB, budget {budget / MIB:.1f} MiB"))
    return out


def main():
    ap = argparse.ArgumentParser(description="Times basvet against the floor of its work.")
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--work", default="/tmp/basvet-bench")
    ap.add_argument("--runs", type=int, default=5)
    size = ap.add_mutually_exclusive_group()
    size.add_argument("--quick", action="store_true", help="small bases, one run each, nothing asserted")
    size.add_argument("--ten-million", action="store_true", help="also bases of ten million messages")
    args = ap.parse_args()
    bench = Bench(args)
    os.makedirs(args.work, exist_ok=True)

    scenarios = quick_scenarios() if args.quick else full_scenarios()
    runs = 1 if args.quick else args.runs
    if args.ten_million:
        big = ten_million_scenarios()
        need = ten_million_disk(bench, big)
        free = shutil.disk_usage(args.work).free
        print(f"Ten million messages: {need / GIB:.1f} GiB of disk needed in {args.work} "
              f"({free / GIB:.1f} GiB free), and about {GENERATOR_BYTES_PER_MESSAGE * big[0].count / GIB:.1f} GiB "
              f"of memory while a base is built.")
        if need > free:
            sys.exit("not enough free disk for the ten-million bases")
        scenarios += big

    print(f"Machine: {machine()}; bases on {filesystem_of(args.work)} in {args.work}\n")
    failures = []
    checks = [measure_check(bench, sc, runs, failures) for sc in scenarios]
    fix_sizes = (2000,) if args.quick else (1_000_000, 10_000_000)
    fixes = [measure_fix(bench, c, runs, failures) for c in checks
             if c.sc.kind == "damage10" and c.sc.count in fix_sizes]

    growth = growth_of(checks, (200, 2000) if args.quick else (100_000, 1_000_000))

    print_tables(checks, fixes, growth)
    print()
    for problem in failures:
        print("FAIL", problem)
    if args.quick:
        # A smoke run only proves that the benchmark works; its timings are
        # never judged.
        print("quick run: targets not checked")
        return 1 if failures else 0
    judged = verdicts(checks, fixes, growth)
    for passed, line in judged:
        print("PASS" if passed else "FAIL", line)
    return 1 if failures or not all(p for p, _ in judged) else 0


if __name__ == "__main__":
    sys.exit(main())
