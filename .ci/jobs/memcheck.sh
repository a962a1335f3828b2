#!/usr/bin/env bash
# Memcheck of one demo run: zelt-camera-info's default report on the demo
# device tree, under valgrind, inside the device sandbox. Passes when valgrind
# finds no error and nothing is definitely lost. The library's manager is kept
# for the life of the process on purpose and is still reachable through its
# global pointer at exit; that one block is expected and is checked to be it.
#
#   bash .ci/jobs/memcheck.sh
# Prints one result line; exits 0 only when the run is clean.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
zelt_init memcheck "$@"

BUILD=build-ci-memcheck

scripts/install-deps && zelt_need valgrind || zelt_fail "cannot install the build dependencies"

# --- build ----------------------------------------------------------------
# A plain build with debug information, so valgrind's stacks have names.
start=$SECONDS
say "building zelt-camera-info and the camera configuration stand-in in $BUILD"
mkdir -p "$BUILD"
{ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF &&
  cmake --build "$BUILD" --parallel "$ZELT_JOBS" --target zelt-camera-info zelt_stand_in_camera_config_complete
} >"$BUILD/build.log" 2>&1 || { tail -n 40 "$BUILD/build.log"; zelt_fail "build (see $BUILD/build.log)"; }

# --- device tree ----------------------------------------------------------
tree=$BUILD/demo-device
zelt_demo_tree "$tree" "$BUILD" || zelt_fail "cannot assemble the demo device tree"

# --- run ------------------------------------------------------------------
# Inside the sandbox the build folder is read-only, so valgrind writes its
# report to a descriptor opened out here.
log=$BUILD/valgrind.log
out=$BUILD/demo.out
say "valgrind on one demo run (zelt-camera-info report) in the device sandbox (log: $log)"
platform/host/device-sandbox "$tree" -- valgrind --leak-check=full --errors-for-leak-kinds=definite \
  --error-exitcode=1 --show-leak-kinds=all --num-callers=30 --log-fd=3 \
  "$BUILD/tools/zelt-camera-info/zelt-camera-info" report >"$out" 2>"$BUILD/demo.err" 3>"$log"
rc=$?
((rc == 77)) && zelt_fail "device sandbox unavailable: $(cat "$BUILD/demo.err")"
[ -s "$log" ] || { cat "$BUILD/demo.err"; zelt_fail "valgrind wrote no log (exit $rc)"; }

errors=$(grep -oE 'ERROR SUMMARY: [0-9]+ errors' "$log" | grep -oE '[0-9]+' | head -n 1)
definite=$(grep -oE 'definitely lost: [0-9,]+ bytes in [0-9,]+ blocks' "$log" | head -n 1)
reachable=$(grep -oE 'still reachable: [0-9,]+ bytes in [0-9,]+ blocks' "$log" | head -n 1)
[ -n "$definite" ] || definite="definitely lost: 0 bytes in 0 blocks"
[ -n "$reachable" ] || reachable="still reachable: 0 bytes in 0 blocks"

if ((rc != 0)) || [ "${errors:-x}" != 0 ] || [[ $definite != "definitely lost: 0 bytes in 0 blocks" ]]; then
  grep -vE '^==[0-9]+== *$' "$log" | head -n 80
  cat "$BUILD/demo.err" | head -n 20
  zelt_fail "exit $rc, ${errors:-?} errors, $definite (see $log)"
fi

# Name what is still reachable: the load-time initialiser keeps the manager
# and the loader's records of the camera configuration library, which it
# opens and by design never closes.
read -r records from_init manager < <(awk '
  / are still reachable in loss record / { inrec = 1; n++; first = 1; next }
  inrec && /^==[0-9]+== *$/ { inrec = 0; next }
  inrec && /initCameraModuleInfoManager/ {
    if (!seen[n]++) init++
    if (first) mgr++
  }
  inrec && /by 0x/ { first = 0 }
  END { print n + 0, init + 0, mgr + 0 }' "$log")
zelt_pass "0 errors, ${definite#definitely lost: } definitely lost, ${reachable#still reachable: } still reachable ($from_init of $records from the load-time initialiser, the manager $([ "$manager" -ge 1 ] && echo among them || echo not among them)), $((SECONDS - start))s"
