#!/usr/bin/env bash
# Fuzz smoke: build the scanner's libFuzzer target with clang (coverage,
# AddressSanitizer, UndefinedBehaviorSanitizer) and run a fixed number of
# executions from a fixed seed on the seed corpus. Fails on a crash, a
# sanitizer report, or a difference between the scanner and the std::regex
# reference. The platform's invariant fuzzer (zelt_settings_scanner_fuzzer,
# no exceptions) is built the same way and run once over the seeds: its
# checks are the ones the first fuzzer makes before the comparison. Then the
# fix fuzzer (zelt_settings_fix_fuzzer: zelt-settings-check --fix, its diff,
# SARIF fixes, --in-place and a second --fix held to what --fix promises),
# built the same way, once over its seeds (the checker's test fixtures and
# fuzz/fix-seeds) and for a fixed number of executions from the same seed
# (about a minute). Fails on a crash, a sanitizer report or a broken promise
# of the fix.
#
#   bash .ci/jobs/fuzz-smoke.sh
#
# ZELT_FUZZ_SMOKE_RUNS overrides the number of executions of the scanner's
# fuzzer, ZELT_FUZZ_SMOKE_FIX_RUNS those of the fix fuzzer. While a fuzzer
# runs, a progress line every 10 s on stderr.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
zelt_init fuzz-smoke "$@"

BUILD=build-ci-fuzz-smoke
RUNS=${ZELT_FUZZ_SMOKE_RUNS:-100000}
FIX_RUNS=${ZELT_FUZZ_SMOKE_FIX_RUNS:-25000}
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
say "building zelt-scanner-fuzzer, zelt_settings_scanner_fuzzer and zelt_settings_fix_fuzzer"
cmake --build "$BUILD" --target zelt-scanner-fuzzer zelt_settings_scanner_fuzzer zelt_settings_fix_fuzzer \
  --parallel "$ZELT_JOBS" >"$BUILD/build.log" 2>&1 ||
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

# --- the fix fuzzer ---------------------------------------------------------
"$BUILD/fuzz/zelt_settings_fix_fuzzer" -runs=0 tests/settings-check/fixtures fuzz/fix-seeds >"$BUILD/fix-seeds.log" 2>&1 ||
  { tail -n 40 "$BUILD/fix-seeds.log"; zelt_fail "zelt_settings_fix_fuzzer fails on the seeds"; }
fix_corpus=$BUILD/fix-corpus
fix_artifacts=$BUILD/fix-artifacts
rm -rf "$fix_corpus" "$fix_artifacts"
mkdir -p "$fix_corpus" "$fix_artifacts"
fix_log=$BUILD/fix-fuzz.log
say "running the fix fuzzer, $FIX_RUNS executions, seed $SEED (log: $fix_log)"
zelt_with_progress "$fix_log" executions "$BUILD/fuzz/zelt_settings_fix_fuzzer" \
  -seed=$SEED -runs="$FIX_RUNS" -max_len=4096 -timeout=60 \
  -dict=fuzz/fix.dict -artifact_prefix="$fix_artifacts/" -print_final_stats=1 \
  "$fix_corpus" tests/settings-check/fixtures fuzz/fix-seeds
rc=$?
fix_done=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$fix_log" | tail -n 1 || true)
fix_time=$(grep -E '^Done [0-9]+ runs in' "$fix_log" | tail -n 1 || true)
if ((rc != 0)) || [[ -z $fix_done ]]; then
  grep -m 1 -A 3 -e 'broke its promise' -e 'ERROR: ' "$fix_log" || tail -n 40 "$fix_log"
  artifact=$(ls "$fix_artifacts" 2>/dev/null | head -n 1 || true)
  zelt_fail "fix fuzzer exit code $rc${artifact:+, reproducer $fix_artifacts/$artifact}"
fi
fix_cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$fix_done")
fix_secs=$(sed -E 's/^Done [0-9]+ runs in ([0-9]+) second.*/\1/' <<<"$fix_time")
zelt_pass "$RUNS executions in ${secs:-?} s, no crash, scanner equals regex reference (${ref:-regex reference: no count}; cov $cov, corpus $corp inputs); fix fuzzer: $FIX_RUNS executions in ${fix_secs:-?} s, the fix kept its promise (cov $fix_cov)"
