#!/usr/bin/env bash
# CI job: builds the library, its settings scanner and the host tool
# zelt-settings-check the way the platform's build compiles them (no
# exceptions, no RTTI, warnings as errors), with clang and with gcc, so code
# that would only break on the platform build breaks here.
# Also checks that Android.bp lists the same library sources as the CMake
# build, since the Android build cannot run on this machine.
# Last line: the result.
set -u
cd "$(dirname "$0")/../.."

flags="-fno-exceptions -fno-rtti -Wall -Wextra -Werror"
targets=(zelt_settings_scanner zelt_sensor_compatible zelt-settings-check)
lib=utils/orpSensorCompatible/libzelt.orp.sensor.compatible.so
jobs=$(nproc)

packages=(cmake g++ clang "android-liblog-dev:$(dpkg --print-architecture)")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^ii' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "platform-flags: installing ${missing[*]}"
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" ||
    { echo "platform-flags: FAIL (cannot install ${missing[*]})"; exit 1; }
fi

# The library's own sources as CMake compiles them (file names, sorted).
lib_sources() {
  grep -o '"file": *"[^"]*/utils/orpSensorCompatible/[^"/]*"' "$1/compile_commands.json" |
    sed 's|.*/||; s|"$||' | sort -u
}
# The sources Android.bp lists for the library (file names, sorted).
bp_sources() {
  sed -n '/^ *srcs: *\[/,/\]/p' utils/orpSensorCompatible/Android.bp |
    grep -o '"[^"]*"' | tr -d '"' | sort -u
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
    mapfile -t lib_srcs < <(lib_sources "$dir")
    [ ${#lib_srcs[@]} -gt 0 ] || { echo "platform-flags: no library sources in $dir/compile_commands.json"; ok=0; }
    for src in "${lib_srcs[@]}"; do
      line=$(grep -F "\"command\"" "$dir/compile_commands.json" | grep -F "$src" || true)
      for f in $flags; do
        case " $line " in *" $f "*) ;; *) echo "platform-flags: $f missing from the $src compile line"; ok=0 ;; esac
      done
    done
    [ -f "$dir/$lib" ] || { echo "platform-flags: $dir/$lib not built"; ok=0; }
  fi
  if [ $ok = 1 ]; then passed+=("$cxx"); else failed+=("$cxx"); fi
done

# Android.bp cannot be built here; at least its source list must not drift
# from what CMake builds.
bp_note="Android.bp srcs match"
if [ -f build-ci-platform-flags/gcc/compile_commands.json ]; then
  if ! diff <(lib_sources build-ci-platform-flags/gcc) <(bp_sources) >/dev/null; then
    echo "platform-flags: Android.bp srcs differ from the CMake build (< CMake, > Android.bp):"
    diff <(lib_sources build-ci-platform-flags/gcc) <(bp_sources)
    bp_note="Android.bp srcs DIFFER"
  fi
else
  bp_note="Android.bp srcs not checked"
fi

elapsed=$(( $(date +%s) - start ))
if [ ${#failed[@]} -eq 0 ] && [ "$bp_note" = "Android.bp srcs match" ]; then
  echo "platform-flags: PASS (library, scanner and zelt-settings-check built with $flags by ${passed[*]}; $bp_note; ${elapsed}s)"
  exit 0
fi
echo "platform-flags: FAIL (built by: ${passed[*]:-none}; failed with: ${failed[*]:-none}; $bp_note; ${elapsed}s)"
exit 1
