#!/usr/bin/env bash
# scripts/replay-device-test --from-device over folders laid out as `adb
# pull` leaves them: which file of the folder takes which device path, what
# it says of what the folder lacks, the folders it refuses, and how it tells
# the checks that fail only because this host cannot load a library built
# for Android's C library apart from faults of the files.
#
#   bash tests/scripts/replay_from_device_test.sh SOURCE_DIR [ARM64_BUILD]
#
# Without ARM64_BUILD, the cases the script must refuse before it builds or
# installs anything, with stand-ins first on PATH for every tool it would
# build, install or run with (a call of one fails the case): the CTest suite
# runs these. With ARM64_BUILD, a build of scripts/cross-arm64 (which runs
# this so), every case, the device test under qemu-aarch64 in the sandbox.
# The device's libraries are stood in for by the build's library and camera
# configuration stand-in made to need Android's C library, libc.so, instead
# of glibc's, as a device's do.
#
# Exits 0 when every case holds (the cases that run the test are said not
# to have run where no sandbox can be made), 1 otherwise. Last line: the
# result.
set -uo pipefail

src=${1:?usage: replay_from_device_test.sh SOURCE_DIR [ARM64_BUILD]}
build=${2-}
src=$(cd "$src" && pwd -P) || exit 1
[ -z "$build" ] || build=$(cd "$build" && pwd -P) || exit 1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zelt-replay-from-device-test.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
replay=$src/scripts/replay-device-test
unclosed=$src/tests/settings-check/fixtures/block_never_closes.xml
advice='Close the array with exactly </string-array> after its last item.'

# Stand-ins for the tools the script builds, installs and runs with, for the
# cases that must end before any of that.
stubs=$scratch/stubs calls=$scratch/calls
mkdir -p "$stubs"
for tool in cmake ctest make ninja apt-get apt dpkg-query gcc g++ cc c++ aarch64-linux-gnu-gcc \
  aarch64-linux-gnu-g++ qemu-aarch64 bwrap readelf; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$tool" "$calls" >"$stubs/$tool"
  chmod +x "$stubs/$tool"
done

# The device's libraries: the build's, needing libc.so where they needed
# libc.so.6 (the name rewritten in place, NUL-padded: nothing else moves).
android_libc() { # FROM TO
  perl -0777 -pe 's/libc\.so\.6\0/libc.so\0\0\0/g' "$1" >"$2" &&
    readelf -d "$2" | grep -q 'Shared library: \[libc\.so\]'
}
if [ -n "$build" ]; then
  device_lib=$scratch/device/libzelt.orp.sensor.compatible.so
  device_config=$scratch/device/libZeltCameraConfig.so
  mkdir -p "$scratch/device"
  android_libc "$build/utils/orpSensorCompatible/libzelt.orp.sensor.compatible.so" "$device_lib" &&
    android_libc "$build/platform/host/camera_config/complete/libZeltCameraConfig.so" "$device_config" ||
    { echo "FAIL: cannot make the stand-ins built for Android's C library from $build"; exit 1; }
fi

# put FILE PLACE: FILE at PLACE in the case's folder.
put() { mkdir -p "$(dirname "$dir/$2")" && cp "$1" "$dir/$2"; }

# The cases. Each lays out its folder ($dir) and sets: args (besides
# --from-device), the exit status, and the texts
# that must be on stdout (out), on stderr (err) and must not be on stderr
# (not_err); @DIR@ stands for the folder.
host_only="check(s) failed only because this host cannot load the device's libraries (built for Android's C library)"
setup() {
  args=() status= out=() err=() not_err=("the failures above")
  case $1 in
    krt_folder) # adb pull /odm/etc/krt DIR/
      put "$unclosed" krt/product_settings.xml
      status=1 out=("$advice")
      err=("/odm/etc/krt/product_settings.xml                from @DIR@/krt/product_settings.xml"
        "@DIR@ has no libzelt.orp.sensor.compatible.so (or lib64/libzelt.orp.sensor.compatible.so): the tree takes the build's library"
        "the device test failed (exit 1): the failures on stdout say what to do") ;;
    settings_alone) # adb pull /odm/etc/krt/product_settings.xml DIR/
      put "$unclosed" product_settings.xml
      status=1 out=("$advice")
      err=("/odm/etc/krt/product_settings.xml                from @DIR@/product_settings.xml"
        "/vendor/lib64/libzelt.orp.sensor.compatible.so   from the build"
        "@DIR@ has no libzelt.orp.sensor.compatible.so (or lib64/libzelt.orp.sensor.compatible.so): the tree takes the build's library"
        "@DIR@ has no libZeltCameraConfig.so (or camera/libZeltCameraConfig.so, lib64/camera/libZeltCameraConfig.so): the tree takes the build's host stand-in"
        "the device test failed (exit 1): the failures on stdout say what to do") ;;
    device_libraries_by_folder) # adb pull /vendor/lib64 DIR/, nothing wrong but the host
      put "$device_lib" lib64/libzelt.orp.sensor.compatible.so
      put "$device_config" lib64/camera/libZeltCameraConfig.so
      status=1
      out=("/vendor/lib64/libzelt.orp.sensor.compatible.so: exports the 12 names of its interface and no other"
        "/odm/etc/krt/product_settings.xml: sharedCameraInfo at line 39")
      err=("/vendor/lib64/libzelt.orp.sensor.compatible.so   from @DIR@/lib64/libzelt.orp.sensor.compatible.so"
        "/vendor/lib64/camera/libZeltCameraConfig.so      from @DIR@/lib64/camera/libZeltCameraConfig.so"
        "@DIR@ has no product_settings.xml (or krt/product_settings.xml): the tree takes the demo device's settings file"
        "replay-device-test:   CameraConfiguration.OpensAndExportsBothEntryPoints"
        "replay-device-test:   Cameras/ModuleQuery.AnswersAsTheConfigurationLibrary/rear_tele"
        "the device test failed (exit 1): 7 $host_only; 0 fault(s) of the files in the tree")
      not_err+=("failed for a fault of the files in the tree:" "replay-device-test:   Library." "replay-device-test:   SettingsFile.") ;;
    device_files_one_at_fault) # each file pulled alone but the camera library, by its folder
      put "$device_lib" libzelt.orp.sensor.compatible.so
      put "$device_config" camera/libZeltCameraConfig.so
      put "$unclosed" krt/product_settings.xml
      status=1 out=("$advice")
      err=("/vendor/lib64/camera/libZeltCameraConfig.so      from @DIR@/camera/libZeltCameraConfig.so"
        "failed for a fault of the files in the tree:"
        "replay-device-test:   SettingsFile.LibraryReadsItAsXmlDoes"
        "the device test failed (exit 1): 7 $host_only; 1 fault(s) of the files in the tree: the failures on stdout say what to do")
      not_err+=("has no") ;;
    empty) # refused before anything is built
      status=64
      err=("--from-device: @DIR@ holds none of the files looked for there: libzelt.orp.sensor.compatible.so (or lib64/libzelt.orp.sensor.compatible.so), libZeltCameraConfig.so (or camera/libZeltCameraConfig.so, lib64/camera/libZeltCameraConfig.so) or product_settings.xml (or krt/product_settings.xml)") ;;
    pulled_one_folder_too_high) # adb pull /odm/etc DIR/
      put "$unclosed" etc/krt/product_settings.xml
      status=64 err=("--from-device: @DIR@ holds none of the files looked for there: ") ;;
    two_places)
      put "$unclosed" product_settings.xml
      put "$unclosed" krt/product_settings.xml
      status=64
      err=("--from-device: both @DIR@/product_settings.xml and @DIR@/krt/product_settings.xml: keep one") ;;
    not_a_file) # a folder where the settings file belongs
      mkdir -p "$dir/krt/product_settings.xml"
      status=64 err=("--from-device: @DIR@/krt/product_settings.xml is not a readable file") ;;
    settings_twice) # --settings and the folder's krt/ both name the settings file
      put "$unclosed" krt/product_settings.xml
      status=64 args=(--settings "$unclosed")
      err=("both --settings and @DIR@/krt/product_settings.xml give the settings file") ;;
  esac
}
# Those refused before anything is built, and those the test runs for.
refused_cases=(empty pulled_one_folder_too_high two_places not_a_file settings_twice)
run_cases=(krt_folder settings_alone device_libraries_by_folder device_files_one_at_fault)
all_cases=("${refused_cases[@]}")
[ -z "$build" ] || all_cases+=("${run_cases[@]}")

faults=() passed=0 not_run=
for name in "${all_cases[@]}"; do
  dir=$scratch/cases/$name
  mkdir -p "$dir"
  setup "$name"
  : >"$calls"
  if [ -n "$build" ]; then
    "$replay" --build "$build" --from-device "$dir" "${args[@]}" >"$dir.out" 2>"$dir.err" </dev/null
  else
    PATH=$stubs:$PATH "$replay" --from-device "$dir" "${args[@]}" >"$dir.out" 2>"$dir.err" </dev/null
  fi
  rc=$?
  if [ "$rc" -eq 77 ] && [ "$status" -ne 77 ]; then
    not_run=$((${not_run:-0} + 1))
    echo "not run: $name (no sandbox here)"
    continue
  fi
  found=()
  [ "$rc" -eq "$status" ] || found+=("exit status $rc, not $status")
  for text in "${out[@]}"; do grep -qF -- "${text//@DIR@/$dir}" "$dir.out" || found+=("no '${text//@DIR@/$dir}' on stdout"); done
  for text in "${err[@]}"; do grep -qF -- "${text//@DIR@/$dir}" "$dir.err" || found+=("no '${text//@DIR@/$dir}' on stderr"); done
  for text in "${not_err[@]}"; do ! grep -qF -- "${text//@DIR@/$dir}" "$dir.err" || found+=("'${text//@DIR@/$dir}' on stderr"); done
  [ ! -s "$calls" ] || found+=("ran $(paste -sd ';' "$calls" | cut -c1-200)")
  if ((${#found[@]})); then
    faults+=("$name: $(printf '%s; ' "${found[@]}")")
    echo "--- $name: stderr (end)"
    tail -n 25 "$dir.err"
  else
    passed=$((passed + 1))
    echo "ok: $name"
  fi
done

if ((${#faults[@]})); then
  printf 'FAIL: %s\n' "${faults[@]}"
  exit 1
fi
echo "replay-device-test --from-device: $passed case(s) as expected${not_run:+, $not_run not run (no sandbox here)}"
