#!/usr/bin/env bash
# Fuzz smoke: build the scanner's libFuzzer target with clang (coverage,
# AddressSanitizer, UndefinedBehaviorSanitizer) and run a fixed number of
# executions from a fixed seed on the seed corpus. Fails on a crash, a
# sanitizer report, or a difference between the scanner and the std::regex
# reference. The platform's invariant fuzzer (zelt_settings_scanner_fuzzer,
# no exceptions) is built the same way and run once over the seeds: its
# checks are the ones the first fuzzer makes before the comparison.
#
#   bash .ci/jobs/fuzz-smoke.sh
#
# ZELT_FUZZ_SMOKE_RUNS overrides the number of executions. While the fuzzer
# runs, a progress line every 10 s on stderr.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
zelt_init fuzz-smoke "$@"

BUILD=build-ci-fuzz-smoke
RUNS=${ZELT_FUZZ_SMOKE_RUNS:-100000}
SEED=1

# --- packages -------------------------------------------------------------
scripts/install-deps && zelt_need clang-14 libclang-rt-14-dev ||
  zelt_fail "cannot install the build dependencies"

# --- build ----------------------------------------------------------------
# The whole tree is compiled with coverage and sanitizer instrumentation so
# the scanner library is instrumented too; only the fuzzer links libFuzzer.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
say "configuring clang build in $BUILD"
mkdir -p "$BUILD"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=OFF -DZELT_BUILD_BENCHMARKS=OFF -DZELT_BUILD_FUZZERS=ON \
  "-DCMAKE_CXX_FLAGS=$flags" >"$BUILD/configure.log" 2>&1 ||
  { cat "$BUILD/configure.log"; zelt_fail "configure"; }
say "building zelt-scanner-fuzzer and zelt_settings_scanner_fuzzer"
cmake --build "$BUILD" --target zelt-scanner-fuzzer zelt_settings_scanner_fuzzer --parallel "$ZELT_JOBS" >"$BUILD/build.log" 2>&1 ||
  { cat "$BUILD/build.log"; zelt_fail "build"; }

# --- run ------------------------------------------------------------------
# The invariant fuzzer on the seeds alone (-runs=0: each input once).
"$BUILD/fuzz/zelt_settings_scanner_fuzzer" -runs=0 tests/scanner/fixtures fuzz/seeds >"$BUILD/invariants.log" 2>&1 ||
  { tail -n 40 "$BUILD/invariants.log"; zelt_fail "zelt_settings_scanner_fuzzer fails on the seeds"; }

# A fresh writable corpus each time keeps the run reproducible; the seeds are
# the scanner test fixtures and the hand-written seeds, read-only.
corpus=$BUILD/corpus
artifacts=$BUILD/artifacts
rm -rf "$corpus" "$artifacts"
mkdir -p "$corpus" "$artifacts"
log=$BUILD/fuzz.log
say "running $RUNS executions, seed $SEED (log: $log)"
# libFuzzer's last status line so far: "#65536 pulse cov: 250 ft: ... exec/s: ...".
executions() { grep -E '^#[0-9]+' "$1" | tail -n 1 | sed -E 's/^#([0-9]+).*/\1 executions/'; }
zelt_with_progress "$log" executions "$BUILD/fuzz/zelt-scanner-fuzzer" \
  -seed=$SEED -runs="$RUNS" -max_len=2048 -timeout=60 \
  -dict=fuzz/scanner.dict -artifact_prefix="$artifacts/" -print_final_stats=1 \
  "$corpus" tests/scanner/fixtures fuzz/seeds
rc=$?

done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)
time_line=$(grep -E '^Done [0-9]+ runs in' "$log" | tail -n 1 || true)
if ((rc != 0)) || [[ -z $done_line ]]; then
  tail -n 40 "$log"
  artifact=$(ls "$artifacts" 2>/dev/null | head -n 1 || true)
  zelt_fail "fuzzer exit code $rc${artifact:+, reproducer $artifacts/$artifact}"
fi
# "#200000 DONE cov: 312 ft: 1650 corp: 240/9876b lim: ... exec/s: ..."
cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$done_line")
corp=$(sed -E 's/.* corp: ([0-9]+)\/.*/\1/' <<<"$done_line")
secs=$(sed -E 's/^Done [0-9]+ runs in ([0-9]+) second.*/\1/' <<<"$time_line")
# "zelt-scanner-fuzzer: regex reference: 73399 inputs compared, 0 no verdict"
ref=$(grep -o 'regex reference: [0-9]* inputs compared, [0-9]* no verdict' "$log" | tail -n 1 || true)
zelt_pass "$RUNS executions in ${secs:-?} s, no crash, scanner equals regex reference (${ref:-regex reference: no count}; cov $cov, corpus $corp inputs)"
