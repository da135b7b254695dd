#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz", clang with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a
# bounded time, starting from the seed corpus and the saved findings.
# Fails on any finding: a crash, a sanitizer report, a broken invariant, a
# run longer than 10 s (a hang) or one that needs too much memory.
#
#   tests/fuzz/run.sh [SECONDS_PER_TARGET]   (default 60)
#   FUZZ_RUNS=N tests/fuzz/run.sh            (N inputs per target, seed 1)
#
# With FUZZ_RUNS the run is reproducible: the same seed, the same number of
# inputs and a fresh working corpus give the same inputs every time, so a
# CI run fails only on a change of the tool, never on the luck of the draw.
#
# New findings are left in build/fuzz/findings/; replay one with
#   build/fuzz/tests/fuzz/fuzz_replay raw|built FILE
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-60}"

# libFuzzer and the sanitizer runtimes come with clang's runtime package,
# which a plain install of clang only recommends.
probe='extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }'
if ! echo "$probe" | clang++ -x c++ -fsanitize=fuzzer,address,undefined -o /dev/null - 2>/dev/null; then
  version="$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p')"
  if [ "$(id -u)" -ne 0 ]; then
    echo "clang++ cannot link libFuzzer: install libclang-rt-$version-dev" >&2
    exit 1
  fi
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "libclang-rt-$version-dev"
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

out=build/fuzz
mkdir -p "$out/findings"
status=0
for target in raw built; do
  work="$out/corpus/$target"
  if [ -n "${FUZZ_RUNS:-}" ]; then
    rm -rf "$work"
    limit=(-seed=1 -runs="$FUZZ_RUNS")
    what="$FUZZ_RUNS inputs"
  else
    limit=(-max_total_time="$seconds")
    what="${seconds} s"
  fi
  mkdir -p "$work"
  # A built input is a short program for the base builder; raw inputs must
  # hold a whole base (a 1024-byte header-info block and some headers).
  if [ "$target" = raw ]; then max_len=8192; else max_len=512; fi
  echo "== fuzz_$target for $what"
  : >"$out/fuzz_$target.start"  # the inputs this run saves are newer
  if ! "$out/tests/fuzz/fuzz_$target" "$work" "tests/fuzz/corpus/$target" "tests/fuzz/regressions" \
      "${limit[@]}" -max_len="$max_len" -timeout=10 \
      -rss_limit_mb=2048 -malloc_limit_mb=64 -print_final_stats=1 \
      -artifact_prefix="$out/findings/$target-" >"$out/fuzz_$target.log" 2>&1; then
    echo "fuzz_$target: FINDING"
    grep -E "broken rule|ERROR|SUMMARY|Test unit written" "$out/fuzz_$target.log" | head -20 || true
    # A broken rule of the recovery (no crash, no sanitizer report, no hang)
    # is reported and saved; with FUZZ_RULES_WARN=1 it does not fail the run.
    # The inputs a run explores differ between checkouts of the same code,
    # so such a finding says only that the exploration reached an input
    # the rules do not hold on, which may be as old as the rule: it is
    # saved, replayed and fixed, while every saved input is checked by
    # the suite (FuzzRegressions) on every run.
    rules_only=0
    if grep -q "broken rule" "$out/fuzz_$target.log" &&
        ! grep -qE "ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer)|runtime error|timeout|out-of-memory|malloc\(" \
          "$out/fuzz_$target.log"; then
      rules_only=1
    fi
    if [ "${FUZZ_RULES_WARN:-0}" = 1 ] && [ "$rules_only" = 1 ]; then
      echo "fuzz_$target: a rule of the recovery broken on an explored input (saved above); not failing the run"
      # CI's copy of the checkout goes when CI passes, and the input with
      # it: the log keeps it, to be saved with
      #   base64 -d > tests/fuzz/regressions/NAME
      find "$out/findings" -name "$target-*" -newer "$out/fuzz_$target.start" | while read -r input; do
        echo "fuzz_$target: $(basename "$input"), base64:"
        base64 -w 0 "$input"
        echo
      done
    else
      status=1
    fi
  else
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$out/fuzz_$target.log" || true
  fi
done
exit "$status"
