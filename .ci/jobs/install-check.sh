#!/usr/bin/env bash
# CI job: what `cmake --install` puts under the prefix, and what the installed
# files ask of the dynamic loader.
#
#  - the default install is the product and nothing else: the library, its
#    public header (the same bytes as the tree's), zelt-camera-info and
#    zelt-settings-check, in the GNUInstallDirs folders of prefix /usr (staged
#    with DESTDIR);
#  - no installed file carries a run path other than the system folder of
#    Debian's liblog, and one that needs liblog carries that one;
#  - the installed tools run from the staged prefix, with every library they
#    need resolved from there or from the system, none from the build tree;
#  - the log-control stand-in installs only on request (component
#    host-stand-ins), under the same rules.
#
# The run-path rule is also applied to the build tree's own library, which
# must be rejected (its run path points into the build folder).
#
#   bash .ci/jobs/install-check.sh
#
# Last line: the result.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
zelt_init install-check "$@"

out=$PWD/build-ci-install
build=$out/build
stage=$out/stage
stage_extra=$out/stage-stand-ins
start=$(date +%s)
fail() { zelt_fail "$*; $(( $(date +%s) - start ))s"; }

scripts/install-deps || fail "cannot install the build dependencies"

multiarch=$(gcc -print-multiarch)
liblog_dir=/usr/lib/$multiarch/android
[ -f "$liblog_dir/liblog.so.0" ] || fail "no $liblog_dir/liblog.so.0"

mkdir -p "$build"
cmake -S . -B "$build" -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; fail "configure failed"; }
cmake --build "$build" -j "$ZELT_JOBS" >"$build/build.log" 2>&1 || { cat "$build/build.log"; fail "build failed"; }
rm -rf "$stage" "$stage_extra"
DESTDIR=$stage cmake --install "$build" || fail "cmake --install failed"
DESTDIR=$stage_extra cmake --install "$build" --component host-stand-ins || fail "cmake --install --component host-stand-ins failed"

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
libdir=usr/$(cache CMAKE_INSTALL_LIBDIR)
bindir=usr/$(cache CMAKE_INSTALL_BINDIR)
incdir=usr/$(cache CMAKE_INSTALL_INCLUDEDIR)

problems=()
# Exactly these files, nothing else.
expect_files() { # STAGE FILE...
  local dir=$1; shift
  local want got
  want=$(printf '%s\n' "$@" | LC_ALL=C sort)
  got=$(cd "$dir" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
  if [ "$want" != "$got" ]; then
    problems+=("installed files in ${dir#$out/} differ (< expected, > installed): $(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | tr '\n' ' ')")
  fi
}
expect_files "$stage" "$libdir/libzelt.orp.sensor.compatible.so" "$incdir/zelt_sensorCompatible.h" "$bindir/zelt-camera-info" \
  "$bindir/zelt-settings-check"
expect_files "$stage_extra" "$libdir/libkrt_log_ctrl.so"
cmp -s "$stage/$incdir/zelt_sensorCompatible.h" utils/orpSensorCompatible/include/zelt_sensorCompatible.h ||
  problems+=("installed header differs from utils/orpSensorCompatible/include/zelt_sensorCompatible.h")

# The run-path rule for one ELF file; prints what is wrong, returns 1 then.
runpath_problems() {
  local f=$1 dyn paths p bad=0
  dyn=$(readelf -d "$f" 2>/dev/null) || { echo "$f: readelf -d failed"; return 1; }
  paths=$(sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p' <<<"$dyn" | tr ':' '\n')
  while IFS= read -r p; do
    [ -z "$p" ] && [ -z "$paths" ] && continue
    if [ "$p" != "$liblog_dir" ]; then echo "$f: run path entry '${p}' (only $liblog_dir is allowed)"; bad=1; fi
  done <<<"$paths"
  if grep -q 'NEEDED.*\[liblog\.so' <<<"$dyn" && ! grep -qxF "$liblog_dir" <<<"$paths"; then
    echo "$f: needs liblog but has no run path $liblog_dir"; bad=1
  fi
  return $bad
}

elf_count=0
runpaths=()
while IFS= read -r -d '' f; do
  readelf -h "$f" >/dev/null 2>&1 || continue
  elf_count=$((elf_count + 1))
  rel=${f#$out/}
  rp=$(readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\1 \2/p')
  say "$rel: ${rp:-no run path}"
  runpaths+=("$(basename "$f"): ${rp:-none}")
  why=$(runpath_problems "$f") || problems+=("$why")
done < <(find "$stage" "$stage_extra" -type f -print0 | sort -z)
[ "$elf_count" -eq 4 ] || problems+=("expected 4 installed ELF files, found $elf_count")

# The same rule must reject the build tree's library, whose run path points
# into the build folder: otherwise the check above proves nothing.
build_lib=$build/utils/orpSensorCompatible/libzelt.orp.sensor.compatible.so
if why=$(runpath_problems "$build_lib"); then
  problems+=("the run-path check accepts the build tree's library ($(readelf -d "$build_lib" | grep -E 'RUNPATH|RPATH'))")
else
  say "build tree's library rejected as it should be: $(head -n 1 <<<"$why" | sed "s|$out/||")"
fi

# Run the installed tool from the staged prefix: every needed library must
# resolve, none from the build tree (the run paths left the build tree out).
search=$stage/$libdir:$stage_extra/$libdir
tool=$stage/$bindir/zelt-camera-info
loaded=$(LD_LIBRARY_PATH=$search LD_TRACE_LOADED_OBJECTS=1 "$tool" 2>&1)
if grep -q 'not found' <<<"$loaded"; then
  problems+=("installed tool: $(grep 'not found' <<<"$loaded" | tr -s ' \t' ' ' | tr '\n' ';')")
fi
if grep -qF "$build" <<<"$loaded"; then
  problems+=("installed tool loads from the build tree: $(grep -F "$build" <<<"$loaded" | tr -s ' \t' ' ' | tr '\n' ';')")
fi
grep -qF "libzelt.orp.sensor.compatible.so => $stage/$libdir/" <<<"$loaded" ||
  problems+=("installed tool does not load the installed library")
grep -qF "liblog.so.0 => $liblog_dir/liblog.so.0" <<<"$loaded" ||
  problems+=("liblog is not loaded from $liblog_dir")
LD_LIBRARY_PATH=$search "$tool" --help >/dev/null 2>&1 || problems+=("installed zelt-camera-info --help failed (exit $?)")

# The host's checker, installed for a product build or a look at a candidate
# file: it needs nothing of the prefix, and checks the tree's sample file.
checker=$stage/$bindir/zelt-settings-check
loaded=$(LD_TRACE_LOADED_OBJECTS=1 "$checker" 2>&1)
grep -q 'not found' <<<"$loaded" && problems+=("installed checker: $(grep 'not found' <<<"$loaded" | tr -s ' \t' ' ' | tr '\n' ';')")
grep -qF "$build" <<<"$loaded" && problems+=("installed checker loads from the build tree")
"$checker" --quiet samples/product/product_settings.xml || problems+=("installed zelt-settings-check fails on the sample product's settings file (exit $?)")

elapsed=$(( $(date +%s) - start ))
summary="installed: $libdir/libzelt.orp.sensor.compatible.so, $incdir/zelt_sensorCompatible.h, $bindir/zelt-camera-info, $bindir/zelt-settings-check (+ $libdir/libkrt_log_ctrl.so on request); run paths: $(IFS=';'; echo "${runpaths[*]}" | sed 's/;/, /g')"
((${#problems[@]} == 0)) && zelt_pass "$summary; installed tools run from the prefix; ${elapsed}s"
for p in "${problems[@]}"; do say "problem: $p"; done
zelt_fail "$summary; ${elapsed}s"
