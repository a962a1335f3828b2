#!/usr/bin/env bash
# Load/unload cycles: builds the load/unload test and runs it. One process
# loads the library with dlopen, calls every export, and unloads it, a
# thousand times, inside the device sandbox; the test checks that every
# dlclose really unmaps the library, that the registry is destroyed at each
# unload and rebuilt after the next load, that every export answers the same
# in every cycle, and that the heap keeps no more than the one manager per
# load. The same test is part of the normal suite; this job runs it on its own
# and reports its figures.
#
#   bash .ci/jobs/load-unload.sh
# Prints one result line; exits 0 only when every case ran and passed (a
# skip because no sandbox can be made counts as a failure here).
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
zelt_init load-unload "$@"

BUILD=build-ci-load-unload

scripts/install-deps || zelt_fail "cannot install the build dependencies"

start=$SECONDS
say "building zelt-loadunload-tests in $BUILD"
mkdir -p "$BUILD"
{ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
  cmake --build "$BUILD" --parallel "$ZELT_JOBS" --target zelt-loadunload-tests
} >"$BUILD/build.log" 2>&1 || { tail -n 40 "$BUILD/build.log"; zelt_fail "build (see $BUILD/build.log)"; }

log=$BUILD/ctest.log
say "running ctest -R '^LoadUnloadCycles\\.' (log: $log)"
zelt_ctest "$log" --test-dir "$BUILD" -R '^LoadUnloadCycles\.' -V >/dev/null
rc=$?

summary=$(zelt_ctest_summary "$log")
if ((rc != 0)); then
  grep -E 'Failure|Failed|cycle [0-9]+:|Expected|Which is' "$log" | head -n 40
  zelt_fail "ctest exit $rc ($summary; see $log)"
fi
if [[ $summary != *" 0 skipped" ]]; then
  grep -m1 'device sandbox unavailable' "$log"
  zelt_fail "$summary: no device sandbox here"
fi

heap=$(grep -oE 'heap over [0-9]+ cycles .*' "$log" | head -n 1)
resident=$(grep -oE 'resident after dlclose: .*' "$log" | head -n 1)
# "logctrl:0,liblog:0,config:1" -> words
stays=() goes=()
for pair in $(tr ',' ' ' <<<"${resident#resident after dlclose: }"); do
  case ${pair%%:*} in
    logctrl) name=libkrt_log_ctrl ;; liblog) name=liblog ;; config) name=libZeltCameraConfig ;; *) name=${pair%%:*} ;;
  esac
  if [ "${pair#*:}" = 1 ]; then stays+=("$name"); else goes+=("$name"); fi
done
zelt_pass "${summary%%,*}; the library unloaded at every dlclose, with ${goes[*]:-nothing else}; resident: ${stays[*]:-none}; ${heap:-no heap figures}; $((SECONDS - start))s"
