#!/usr/bin/env bash
# CI job: builds the library, its settings reading, the settings comparison,
# zelt-camera-info and zelt-settings-check the way the platform's build
# compiles them (no exceptions, no RTTI, warnings as errors), with clang and
# with gcc, so code
# that would only break on the device build breaks here. Also configures and
# builds the CMake build's device branch (normally reached through the NDK's
# toolchain file, absent here) with the host compiler standing in, since
# neither Android build can run on this machine. (The Android.bp files, their
# source lists against CMake's included, are the soong-check job's; the C and
# C++ style is the format job's.)
#
#   bash .ci/jobs/platform-flags.sh
#
# Last line: the result.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
zelt_init platform-flags "$@"

flags="-fno-exceptions -fno-rtti -Wall -Wextra -Werror"
targets=(zelt_settings_reading zelt_settings_comparison zelt_sensor_compatible zelt-camera-info zelt-settings-check)
lib=utils/orpSensorCompatible/libzelt.orp.sensor.compatible.so
tool=tools/zelt-camera-info/zelt-camera-info
jobs=$ZELT_JOBS

scripts/install-deps && zelt_need clang libxml2-dev libssl-dev ||
  zelt_fail "cannot install the build dependencies"

# The library's own sources as CMake compiles them (file names, sorted).
lib_sources() {
  grep -o '"file": *"[^"]*/utils/orpSensorCompatible/[^"/]*"' "$1/compile_commands.json" |
    sed 's|.*/||; s|"$||' | sort -u
}
# The settings reading's and the checker's engine's sources as CMake compiles
# them (paths below utils/ or tools/, sorted).
settings_sources() {
  grep -oE '"file": *"[^"]*/(utils/orpSensorCompatible/settings|tools/zelt-settings-check)/[^"]*"' \
    "$1/compile_commands.json" | sed -E 's@.*/(utils|tools)/@@; s|"$||' | sort -u
}
# The tool's sources as CMake compiles them (file names, sorted).
tool_sources() {
  grep -o '"file": *"[^"]*/tools/zelt-camera-info/[^"/]*"' "$1/compile_commands.json" |
    sed 's|.*/||; s|"$||' | sort -u
}
start=$(date +%s)
passed=()
failed=()
for cc in clang gcc; do
  if [ $cc = clang ]; then c=clang; cxx=clang++; else c=gcc; cxx=g++; fi
  dir=build-ci-platform-flags/$cc
  echo "platform-flags: $cxx $flags -> $dir (${targets[*]})"
  ok=1
  mkdir -p "$dir"
  cmake -S . -B "$dir" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=$c -DCMAKE_CXX_COMPILER=$cxx \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; ok=0; }
  if [ $ok = 1 ]; then
    cmake --build "$dir" -j "$jobs" --target "${targets[@]}" || ok=0
  fi
  # The flags must really have reached the library's own compile lines.
  if [ $ok = 1 ]; then
    mapfile -t lib_srcs < <(lib_sources "$dir"; tool_sources "$dir"; settings_sources "$dir")
    [ ${#lib_srcs[@]} -gt 1 ] || { echo "platform-flags: no library or tool sources in $dir/compile_commands.json"; ok=0; }
    for src in "${lib_srcs[@]}"; do
      line=$(grep -F "\"command\"" "$dir/compile_commands.json" | grep -F "$src" || true)
      for f in $flags; do
        case " $line " in *" $f "*) ;; *) echo "platform-flags: $f missing from the $src compile line"; ok=0 ;; esac
      done
    done
    [ -f "$dir/$lib" ] || { echo "platform-flags: $dir/$lib not built"; ok=0; }
    [ -x "$dir/$tool" ] || { echo "platform-flags: $dir/$tool not built"; ok=0; }
  fi
  if [ $ok = 1 ]; then passed+=("$cxx"); else failed+=("$cxx"); fi
done

# The device branch of the CMake build (ANDROID set by the NDK's toolchain
# file): configured here with the host's compiler, Debian's liblog and the
# log-control stand-in of the gcc build in place of the NDK's, it must build
# the library and zelt-camera-info with the device's flags and nothing else.
android_note="device branch built"
adir=build-ci-platform-flags/android-branch
stand_in_dir=build-ci-platform-flags/gcc/platform/host
echo "platform-flags: CMake device branch (-DANDROID=ON, host compiler) -> $adir"
rm -rf "$adir"
if [ -f "$stand_in_dir/libkrt_log_ctrl.so" ] &&
   cmake -S . -B "$adir" -DANDROID=ON -DANDROID_STL=c++_shared -DCMAKE_BUILD_TYPE=Release -DZELT_WERROR=ON \
     -DZELT_LIBLOG="/usr/lib/$(gcc -print-multiarch)/android/liblog.so" \
     -DZELT_LOG_CTRL_LIB_DIR="$PWD/$stand_in_dir" -DCMAKE_CXX_FLAGS=-I/usr/include/android \
     -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$adir.configure.log" 2>&1 &&
   cmake --build "$adir" -j "$jobs" >"$adir.build.log" 2>&1; then
  for f in -fno-exceptions -fno-rtti -Werror; do
    n=$(grep -F '"command"' "$adir/compile_commands.json" | grep -cvF -- " $f " || true)
    [ "$n" -eq 0 ] || { echo "platform-flags: $f missing from $n device-branch compile line(s)"; android_note="device branch flags MISSING"; }
  done
  [ -f "$adir/$lib" ] && [ -x "$adir/$tool" ] || { echo "platform-flags: device branch lacks $lib or $tool"; android_note="device branch INCOMPLETE"; }
  [ ! -e "$adir/platform" ] || { echo "platform-flags: device branch built host stand-ins"; android_note="device branch built STAND-INS"; }
else
  cat "$adir.configure.log" "$adir.build.log" 2>/dev/null | tail -n 30
  android_note="device branch FAILED"
fi

elapsed=$(( $(date +%s) - start ))
if [ ${#failed[@]} -eq 0 ] && [ "$android_note" = "device branch built" ]; then
  zelt_pass "library, settings reading and comparison, zelt-camera-info and zelt-settings-check built with $flags by ${passed[*]}; $android_note; ${elapsed}s"
fi
zelt_fail "built by: ${passed[*]:-none}; failed with: ${failed[*]:-none}; $android_note; ${elapsed}s"
