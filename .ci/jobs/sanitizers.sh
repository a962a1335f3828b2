#!/usr/bin/env bash
# Sanitizer builds, each in a build folder of its own:
#   asan        AddressSanitizer + UndefinedBehaviorSanitizer (every error
#               fatal) with GCC, the whole test suite, LeakSanitizer on;
#   clang-asan  the same with clang, whose undefined-behaviour sanitizer
#               checks what GCC's does not (pointer arithmetic that leaves
#               its buffer, among others);
#   tsan        ThreadSanitizer, the concurrent first-use tests of the
#               registry (ctest -R RegistryConcurrency).
# Every program and library of a build is instrumented, so the children the
# tests start (probes, the CLI, the load/unload cycler) are the sanitized
# builds too; the sanitizer options travel to them through the environment,
# which the device sandbox passes on unchanged (checked below).
#
#   bash .ci/jobs/sanitizers.sh
# Prints one line per build, then the result line; exits 0 only when both pass.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
zelt_init sanitizers "$@"

ASAN_BUILD=build-ci-sanitizers-asan
CLANG_ASAN_BUILD=build-ci-sanitizers-clang-asan
TSAN_BUILD=build-ci-sanitizers-tsan

# --- packages -------------------------------------------------------------
# The base set (compiler with its sanitizer runtimes, CMake, GoogleTest,
# liblog, bubblewrap, binutils) is what every build here needs.
scripts/install-deps || zelt_fail "cannot install the build dependencies"
# clang's sanitizer runtimes are a package of their own, which clang does not
# pull in.
zelt_need clang libclang-rt-14-dev || zelt_fail "cannot install clang and its sanitizer runtimes"

# Errors stop the program at the first report and fail it; leaks are checked
# at exit. The library's one manager is still reachable through its global
# pointer at exit, so it is not a leak to LeakSanitizer.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0:strict_init_order=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# Debug (-O0 -g): instrumented -O2 builds take several times longer to
# compile than the whole suite takes to run, and -O0 keeps every access the
# sanitizers can check. ZELT_SANITIZER_BUILD_TYPE overrides.
BUILD_TYPE=${ZELT_SANITIZER_BUILD_TYPE:-Debug}

# configure_and_build BUILD_DIR FLAGS [SUBDIR]: SUBDIR limits the build to the
# targets of one source folder (and what they depend on). CC, CXX and
# LINK_EXTRA (more linker flags) choose the compiler, GCC by default.
configure_and_build() {
  local dir=$1 flags=$2 subdir=${3-}
  say "configuring $dir ($BUILD_TYPE, ${CXX:-g++}) with $flags"
  mkdir -p "$dir"
  cmake -S . -B "$dir" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" \
    "-DCMAKE_C_COMPILER=${CC:-gcc}" "-DCMAKE_CXX_COMPILER=${CXX:-g++}" \
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$flags ${LINK_EXTRA-}" "-DCMAKE_SHARED_LINKER_FLAGS=$flags ${LINK_EXTRA-}" \
    >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; return 1; }
  if [ -n "$subdir" ]; then
    say "building $dir/$subdir"
    make -C "$dir/$subdir" -j"$ZELT_JOBS" >"$dir/build.log" 2>&1 || { tail -n 60 "$dir/build.log"; return 1; }
  else
    say "building $dir"
    cmake --build "$dir" --parallel "$ZELT_JOBS" >"$dir/build.log" 2>&1 || { tail -n 60 "$dir/build.log"; return 1; }
  fi
}

# check_instrumented BUILD_DIR RUNTIME: every ELF program and shared library
# the build produced must link the sanitizer runtime, or a child started by a
# test could be an unsanitized one.
check_instrumented() {
  local dir=$1 runtime=$2 n=0 bad=()
  while IFS= read -r -d '' f; do
    head -c 4 "$f" 2>/dev/null | grep -q $'\x7fELF' || continue
    case $f in */CMakeFiles/*) continue ;; esac
    n=$((n + 1))
    readelf -d "$f" 2>/dev/null | grep -q "NEEDED.*\[$runtime" || bad+=("$f")
  done < <(find "$dir" -type f \( -perm -u+x -o -name '*.so' \) -print0)
  if ((${#bad[@]})); then
    say "not instrumented with $runtime: ${bad[*]}"
    return 1
  fi
  say "$n programs and libraries in $dir link $runtime"
}

# check_env_reaches_sandbox: the options must arrive unchanged inside bwrap.
check_env_reaches_sandbox() {
  local tree out
  tree=$(mktemp -d)
  out=$(platform/host/device-sandbox "$tree" -- env 2>&1)
  local rc=$?
  rm -rf "$tree"
  if ((rc == 77)); then
    say "device sandbox unavailable here ($out): sandboxed tests will be skipped"
    return 0
  fi
  local v
  for v in ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
    grep -qxF "$v=${!v}" <<<"$out" || { say "$v does not reach the sandbox"; return 1; }
  done
  say "sanitizer options reach programs inside the device sandbox"
}

results=()
status=0

# --- AddressSanitizer + UndefinedBehaviorSanitizer -------------------------
# asan_run BUILD_DIR RUNTIME RESULT_VARIABLE: the whole suite in an
# instrumented build whose programs all link RUNTIME.
asan_run() {
  local dir=$1 runtime=$2 result=$3 start=$SECONDS log=$1/ctest.log
  configure_and_build "$dir" \
    "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer ${ASAN_EXTRA-}" ||
    return 1
  check_instrumented "$dir" "$runtime" || return 1
  check_env_reaches_sandbox || return 1
  say "running the whole suite (ctest -j$ZELT_JOBS, log: $log)"
  if ! zelt_ctest "$log" --test-dir "$dir" >/dev/null; then
    grep -E 'ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY:|\*\*\*Failed|Failed|Exception' "$log" | head -n 40
    tail -n 5 "$log"
    printf -v "$result" '%s' "FAIL ($(zelt_ctest_summary "$log"), $((SECONDS - start))s; see $log)"
    return 1
  fi
  if grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$log"; then
    grep -E 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$log" | head
    printf -v "$result" '%s' "FAIL (sanitizer report in a passing test; see $log)"
    return 1
  fi
  printf -v "$result" '%s' "PASS ($(zelt_ctest_summary "$log"), $((SECONDS - start))s)"
}

# The manager is kept on purpose and is reachable only through the library's
# global pointer: with LeakSanitizer told not to scan globals it must show up
# among the blocks so held (next to the C++ runtime's and stdio's own), and
# with the default settings nothing may be reported. This proves both that
# leak checking works inside the sandbox and that the kept manager is the
# reachable block the design says it is.
asan_manager_check() {
  local cli=$ASAN_BUILD/tools/zelt-camera-info/zelt-camera-info
  [ -x "$cli" ] || { say "no $cli"; return 1; }
  local tree=$ASAN_BUILD/demo-device out rc
  zelt_demo_tree "$tree" "$ASAN_BUILD" || return 1
  out=$(platform/host/device-sandbox "$tree" -- "$cli" report 2>&1)
  rc=$?
  if ((rc == 77)); then
    say "manager leak check skipped: no sandbox"
    return 0
  fi
  if grep -q 'Sanitizer' <<<"$out"; then
    echo "$out" | head -n 30
    say "a sanitizer reported an error on the demo run with default settings"
    return 1
  fi
  out=$(LSAN_OPTIONS=use_globals=0 platform/host/device-sandbox "$tree" -- "$cli" report 2>&1)
  if ! grep -A12 'Direct leak of 24 byte(s) in 1 object' <<<"$out" | grep -q 'initCameraModuleInfoManager'; then
    echo "$out" | grep -A12 'leak of' | head -n 40
    say "without scanning globals, the manager (24 bytes from the load-time initialiser) was not reported"
    return 1
  fi
  say "demo run: no leak reported; with globals unscanned the manager (24 bytes, load-time initialiser) is among the blocks only globals hold"
}

asan_result="FAIL"
if asan_run "$ASAN_BUILD" libasan asan_result && asan_manager_check; then :; else
  [[ $asan_result == PASS* ]] && asan_result="FAIL (manager reachability check)"
  status=1
fi

# clang links its runtime statically unless told otherwise; shared, as GCC's
# is, the preloaded fixtures and every program share one, found through the
# run path (the sandbox sees the host's /usr).
clang_asan_result="FAIL"
clang_runtime_dir=$(clang -print-resource-dir 2>/dev/null)/lib/linux
CC=clang CXX=clang++ ASAN_EXTRA=-shared-libasan LINK_EXTRA="-Wl,-rpath,$clang_runtime_dir" \
  asan_run "$CLANG_ASAN_BUILD" libclang_rt.asan clang_asan_result || status=1

# --- ThreadSanitizer ------------------------------------------------------
tsan_run() {
  local start=$SECONDS log=$TSAN_BUILD/ctest.log
  # Only the suite that holds the concurrency tests (and what it needs).
  local suite
  suite=$(grep -l 'RegistryConcurrency' tests/*/*.cpp 2>/dev/null | head -n 1)
  suite=${suite:+$(dirname "$suite")}
  configure_and_build "$TSAN_BUILD" "-fsanitize=thread" "$suite" || return 1
  check_instrumented "$TSAN_BUILD" libtsan || return 1
  check_env_reaches_sandbox || return 1
  say "running ctest -R RegistryConcurrency (log: $log)"
  if ! zelt_ctest "$log" --test-dir "$TSAN_BUILD" -R RegistryConcurrency >/dev/null; then
    grep -E 'WARNING: ThreadSanitizer|SUMMARY:|Failed|No tests were found' "$log" | head -n 40
    tail -n 5 "$log"
    tsan_result="FAIL ($(zelt_ctest_summary "$log"), $((SECONDS - start))s; see $log)"
    return 1
  fi
  if grep -q 'WARNING: ThreadSanitizer' "$log"; then
    tsan_result="FAIL (ThreadSanitizer report in a passing test; see $log)"
    return 1
  fi
  tsan_result="PASS ($(zelt_ctest_summary "$log"), $((SECONDS - start))s)"
}

tsan_result="FAIL"
tsan_run || status=1

say "asan+ubsan (gcc), whole suite: $asan_result"
say "asan+ubsan (clang), whole suite: $clang_asan_result"
say "tsan, RegistryConcurrency: $tsan_result"
((status == 0)) && zelt_pass "asan+ubsan whole suite with gcc and with clang, and tsan RegistryConcurrency"
zelt_fail "asan+ubsan gcc: ${asan_result%% *}, clang: ${clang_asan_result%% *}, tsan: ${tsan_result%% *}"
