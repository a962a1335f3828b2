#!/usr/bin/env bash
# CI job: runs the platform's own build code on every Android.bp of the tree.
#
#  1. Blueprint's formatter: `bpfmt -l` must list no file (`-d` exits 0 even
#     when it prints a diff, so it cannot be the test).
#  2. .ci/soong-check, a Go program that loads every Android.bp into
#     Soong's cc code the way Soong's unit tests do and checks the variants,
#     the link lines, the files the modules name, the exported folders and
#     that every module compiles the same sources as its CMake target (read
#     from CMake's file API in a configure-only CMake build of the tree; see
#     its main.go). This job owns every check of the Android.bp files.
#  3. A table of faults seeded into copies of the tree, each of which must be
#     rejected for its own reason, and two additions that must pass: the proof
#     that steps 1 and 2 catch what they are meant to, and only that.
#
# Soong and Blueprint come from Debian (a 2020 snapshot), built offline in
# GOPATH mode into build-ci-soong-check/. Last line: the result.
#
#   bash .ci/jobs/soong-check.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
zelt_init soong-check "$@"
name=$ZELT_NAME

out=build-ci-soong-check
bin=$out/bin
start=$(date +%s)

fail() { zelt_fail "$*; $(( $(date +%s) - start ))s"; }

scripts/install-deps && zelt_need golang-go golang-github-google-blueprint-dev golang-android-soong-dev \
  golang-github-golang-protobuf-1-3-dev || fail "cannot install the platform's build code"

# --- build the tools, offline -------------------------------------------------
mkdir -p "$bin"
bin=$PWD/$bin
export GO111MODULE=off GOPATH=/usr/share/gocode GOPROXY=off GOFLAGS= GOCACHE="$PWD/$out/gocache"
unformatted_go=$(gofmt -l .ci/soong-check)
[ -z "$unformatted_go" ] || fail "gofmt: $unformatted_go not formatted"
t=$(date +%s)
go build -o "$bin/bpfmt" github.com/google/blueprint/bpfmt || fail "cannot build bpfmt"
(cd .ci/soong-check && go vet . && go build -o "$bin/soong-check" .) || fail "cannot build soong-check"
build_s=$(( $(date +%s) - t ))
say "built bpfmt and soong-check in ${build_s}s"

# The CMake build's targets and their sources, from CMake's file API: a
# configure of the whole tree (tests included, so the device test's target is
# there) is enough, nothing is compiled.
cmake_build=$PWD/$out/cmake
rm -rf "$cmake_build"
mkdir -p "$cmake_build/.cmake/api/v1/query"
: >"$cmake_build/.cmake/api/v1/query/codemodel-v2"
cmake -S . -B "$cmake_build" -DCMAKE_BUILD_TYPE=Release >"$out/cmake-configure.log" 2>&1 ||
  { cat "$out/cmake-configure.log"; fail "cannot configure the CMake build"; }

# Every Android.bp of a tree (the checker finds them itself, the same way).
bp_files() {
  (cd "$1" && find . \( -path './.*' -o -path './build*' -o -path ./out \) -prune -o \
     -type f -name Android.bp -print | sed 's|^\./||' | LC_ALL=C sort)
}
# bpfmt -l in a tree: prints the unformatted files.
bpfmt_list() {
  local files
  mapfile -t files < <(bp_files "$1")
  [ ${#files[@]} -gt 0 ] && (cd "$1" && "$bin/bpfmt" -l "${files[@]}")
}

# --- the tree itself ----------------------------------------------------------
mapfile -t tree_bp < <(bp_files .)
[ ${#tree_bp[@]} -gt 0 ] || fail "no Android.bp in the tree"
say "Android.bp files: ${tree_bp[*]}"
unformatted=$(bpfmt_list .)
if [ -n "$unformatted" ]; then
  "$bin/bpfmt" -d $unformatted
  fail "bpfmt: not formatted: $unformatted (fix with: $bin/bpfmt -w FILE)"
fi
say "bpfmt -l: nothing listed"
t=$(date +%s%N)
"$bin/soong-check" -v -cmake-build "$cmake_build" || fail "soong-check rejects the tree"
check_ms=$(( ($(date +%s%N) - t) / 1000000 ))

# --- seeded faults -------------------------------------------------------------
lib_bp=utils/orpSensorCompatible/Android.bp
settings_bp=utils/orpSensorCompatible/settings/Android.bp
comparison_bp=tools/zelt-settings-check/Android.bp
tool_bp=tools/zelt-camera-info/Android.bp
checker_bp=tools/zelt-settings-check/Android.bp
device_test_bp=tests/on-device/Android.bp
fuzz_bp=fuzz/Android.bp
sample_bp=samples/product/Android.bp

# A pristine copy of the tree's files (what git knows, or everything outside
# the build folders when this is not a git checkout); each fault starts from it.
pristine=$out/faults/pristine
rm -rf "$out/faults"
zelt_copy_sources "$pristine" || fail "cannot copy the tree to $pristine"
copy_tree() { rm -rf "$1" && cp -a "$pristine" "$1"; }

# Each fault edits the copy (run inside it) and names the text the rejection
# must contain, so a fault rejected for some other reason does not count.
fault_misspelt_property() { sed -i 's/export_include_dirs:/export_include_dir:/' $lib_bp; }
expect_misspelt_property='unrecognized property "export_include_dir"'

fault_wrong_type() { sed -i 's/compile_multilib: "64"/compile_multilib: 64/' $lib_bp; }
expect_wrong_type='can'"'"'t assign int64 value to string property "compile_multilib"'

fault_missing_source() { sed -i 's|"zelt_settingsFile.cpp"|"zelt_settingsFiles.cpp"|' $settings_bp; }
expect_missing_source='utils/orpSensorCompatible/settings/zelt_settingsFiles.cpp does not exist'

# The placement Soong accepts silently: under target.android_arm64 the
# property does not apply, and the library gets its default 32-bit twin.
fault_32bit_variant() {
  sed -i 's/^    compile_multilib: "64",$/    target: {\n        android_arm64: {\n            compile_multilib: "64",\n        },\n    },/' $lib_bp
}
expect_32bit_variant='android_vendor.30_arm_armv7-a-neon_shared], want exactly'

fault_dependency_without_vendor_variant() {
  mkdir -p system/libzelt_system_only &&
    printf 'cc_library_shared {\n    name: "libzelt_system_only",\n    srcs: ["system_only.cpp"],\n}\n' \
      >system/libzelt_system_only/Android.bp &&
    : >system/libzelt_system_only/system_only.cpp &&
    sed -i 's/^        "liblog",$/        "liblog",\n        "libzelt_system_only",/' $lib_bp
}
expect_dependency_without_vendor_variant='dependency "libzelt_system_only" of "libzelt.orp.sensor.compatible" missing variant'

fault_no_version_script() { sed -i '/version_script:/d' $lib_bp; }
expect_no_version_script='not linked with a version script'

fault_private_headers_exported() { sed -i 's/export_include_dirs: \["include"\]/export_include_dirs: ["."]/' $lib_bp; }
expect_private_headers_exported='exported folder utils/orpSensorCompatible holds'

fault_tool_not_vendor() { sed -i '/^    vendor: true,$/d' $tool_bp; }
expect_tool_not_vendor='dependency "libzelt.orp.sensor.compatible" of "zelt-camera-info" missing variant'

fault_unformatted() { sed -i 's/^    name: "zelt-camera-info",$/  name:   "zelt-camera-info",/' $tool_bp; }
expect_unformatted="bpfmt lists $tool_bp"

# The settings libraries and the checker without host variants: the sample
# product's step runs the checker's, so Soong itself refuses the tree.
fault_settings_libraries_device_only() { sed -i '/^    host_supported: true,$/d' $settings_bp $comparison_bp $checker_bp; }
expect_settings_libraries_device_only='dependency "zelt-settings-check" of "zelt_sample_product_settings_checked" missing variant'

fault_checker_not_vendor() { sed -i '/^    vendor: true,$/d' $checker_bp; }
expect_checker_not_vendor='zelt-settings-check: variants [android_arm64_armv8-a linux_glibc_x86_64] lack the vendor variant'

fault_device_test_missing() { [ -f $device_test_bp ] && rm $device_test_bp; }
expect_device_test_missing='zelt_sensor_compatible_device_test: no such module in the tree'

fault_device_test_32bit() { [ -f $device_test_bp ] && sed -i '/^    compile_multilib: "64",$/d' $device_test_bp; }
expect_device_test_32bit='zelt_sensor_compatible_device_test: variants [android_vendor.30_arm64_armv8-a android_vendor.30_arm_armv7-a-neon], want exactly'

fault_device_test_no_gtest() {
  [ -f $device_test_bp ] && sed -i 's/^    test_suites: \[/    gtest: false,\n    test_suites: [/' $device_test_bp
}
expect_device_test_no_gtest='does not link libgtest statically'

fault_device_test_no_suite() { [ -f $device_test_bp ] && sed -i 's/"device-tests"/"general-tests"/' $device_test_bp; }
expect_device_test_no_suite='test_suites [general-tests] does not declare device-tests'

# A plain binary in the fuzzer's place: Soong accepts it, the fuzzing
# infrastructure would never see it.
fault_fuzzer_not_fuzz() { sed -i 's/^cc_fuzz {$/cc_binary {/; /^    corpus:/d; /^    dictionary:/d' $fuzz_bp; }
expect_fuzzer_not_fuzz='zelt_settings_scanner_fuzzer: variants [android_arm64_armv8-a] lack the fuzzer variant'

fault_fuzzer_no_corpus() { sed -i '/^    corpus:/d' $fuzz_bp; }
expect_fuzzer_no_corpus='zelt_settings_scanner_fuzzer: no seed corpus'

# Another module than the library handing out the private header's folder:
# the public header library exporting the library's folder, which the
# settings reading re-exports to everything that links it. (Soong itself
# refuses a folder above the module's own.)
fault_private_header_reexported() {
  sed -i '/^cc_library_headers {$/,/^}$/ s/export_include_dirs: \["include"\]/export_include_dirs: ["."]/' $lib_bp
}
expect_private_header_reexported='libzelt_settings_reading: exports utils/orpSensorCompatible, which holds zelt_sensorCompatible_private.h'

# A source in the checker's Android.bp that CMake does not build.
fault_sources_differ_from_cmake() {
  : >tools/zelt-settings-check/zelt_settings_check_usage.cpp &&
    sed -i 's|^    srcs: \["zelt_settings_check.cpp"\],$|    srcs: [\n        "zelt_settings_check.cpp",\n        "zelt_settings_check_usage.cpp",\n    ],|' $checker_bp
}
expect_sources_differ_from_cmake='zelt-settings-check (tools/zelt-settings-check/Android.bp): compiles [tools/zelt-settings-check/zelt_settings_check.cpp tools/zelt-settings-check/zelt_settings_check_usage.cpp], but CMake target zelt-settings-check compiles [tools/zelt-settings-check/zelt_settings_check.cpp]'

# A module that leaves the tree's warning flags out.
fault_no_defaults() { sed -i '/^    defaults: \["zelt_defaults"\],$/d' utils/textEscaping/Android.bp; }
expect_no_defaults='libzelt_text_escaping (utils/textEscaping/Android.bp): compiles without -Wextra'

# The sample product: its settings file reaches odm/etc/krt/ only through
# the host checker. Each fault below would let a file the library misreads
# onto the device, or put the file where the library does not look.
fault_sample_missing() { rm $sample_bp; }
expect_sample_missing='zelt_sample_product_settings: no such module in the tree'

# The step left out of the install's inputs: the raw file installed.
fault_settings_unchecked() {
  sed -i 's|src: ":zelt_sample_product_settings_checked",|src: "product_settings.xml",|' $sample_bp
}
expect_settings_unchecked="zelt_sample_product_settings ($sample_bp): installs samples/product/product_settings.xml as it is, unchecked"

# Another product folder installing its file without the step.
fault_other_product_unchecked() {
  mkdir -p samples/other && cp samples/product/product_settings.xml samples/other/ &&
    printf 'prebuilt_etc {\n    name: "other_product_settings",\n    src: "product_settings.xml",\n    filename: "product_settings.xml",\n    sub_dir: "krt",\n    device_specific: true,\n}\n' \
      >samples/other/Android.bp
}
expect_other_product_unchecked='other_product_settings (samples/other/Android.bp): installs samples/other/product_settings.xml as it is, unchecked'

# The install path wrong: on the system partition, under the module's name,
# and the property a newer platform calls odm (unknown to this one).
fault_settings_not_odm() { sed -i '/^    device_specific: true,$/d' $sample_bp; }
expect_settings_not_odm="zelt_sample_product_settings ($sample_bp): installs [system/etc/krt/product_settings.xml], want odm/etc/krt/product_settings.xml"
fault_settings_no_filename() { sed -i '/^    filename: "product_settings.xml",$/d' $sample_bp; }
expect_settings_no_filename="zelt_sample_product_settings ($sample_bp): installs [odm/etc/krt/zelt_sample_product_settings], want"
fault_settings_odm_property() { sed -i 's/^    device_specific: true,$/    odm: true,/' $sample_bp; }
expect_settings_odm_property='unrecognized property "odm"'

# The step's command: a finding that does not stop the copy, the checker
# taken from the PATH instead of the tree's host build, an empty file written
# in place of the one checked, and the checker run on no file (it then checks
# the build machine's /odm path).
fault_check_failure_ignored() { sed -i 's/ --quiet $(in) && cp / --quiet $(in); cp /' $sample_bp; }
expect_check_failure_ignored='zelt_sample_product_settings_checked (samples/product/Android.bp): joins commands with ";": only && stops the step when the check fails'
fault_checker_from_path() {
  sed -i '/^    tools: \["zelt-settings-check"\],$/d; s/cmd: "$(location zelt-settings-check) /cmd: "zelt-settings-check /' $sample_bp
}
expect_checker_from_path='zelt_sample_product_settings_checked (samples/product/Android.bp): does not run the host zelt-settings-check'
fault_installed_not_checked_file() { sed -i 's/ && cp $(in) $(out)",$/ \&\& touch $(out)",/' $sample_bp; }
expect_installed_not_checked_file='zelt_sample_product_settings_checked (samples/product/Android.bp): does not copy $(in) to $(out) after the check'
fault_checker_without_file() { sed -i 's/ --quiet $(in) && cp / --quiet \&\& cp /' $sample_bp; }
expect_checker_without_file='zelt_sample_product_settings_checked (samples/product/Android.bp): does not pass the source file ($(in)) to the checker'

faults=(misspelt_property wrong_type missing_source 32bit_variant dependency_without_vendor_variant
        no_version_script private_headers_exported tool_not_vendor unformatted
        settings_libraries_device_only checker_not_vendor device_test_missing device_test_32bit
        device_test_no_gtest device_test_no_suite fuzzer_not_fuzz fuzzer_no_corpus
        private_header_reexported sources_differ_from_cmake no_defaults
        sample_missing settings_unchecked other_product_unchecked settings_not_odm settings_no_filename
        settings_odm_property check_failure_ignored checker_from_path installed_not_checked_file
        checker_without_file)

# Run bpfmt and the checker on a copy (its sources compared with the tree's
# CMake build unless the second argument is "no-cmake"); print what they said,
# return the checker's status (1 when bpfmt lists a file).
check_copy() {
  local dir=$1 listed cmake_args=(-cmake-build "$cmake_build")
  [ "${2:-}" = no-cmake ] && cmake_args=()
  listed=$(bpfmt_list "$dir")
  if [ -n "$listed" ]; then
    for f in $listed; do echo "bpfmt lists $f"; done
    return 1
  fi
  "$bin/soong-check" -v -root "$dir" "${cmake_args[@]}"
}

check_fault() { check_copy "$2"; }  # FAULT TREE WORK
zelt_seeded_faults "$pristine" "$out/faults" check_fault "${faults[@]}"
rejected=$ZELT_FAULTS_REJECTED
problems=("${ZELT_FAULT_PROBLEMS[@]}")

# Two additions that must pass. A host tool linking libxml2, as the settings
# checker does, next to the device modules (Soong's side only: it has no CMake
# target).
addition_ok=0
dir=$out/faults/host_tool
copy_tree "$dir" || fail "cannot copy the tree to $dir"
mkdir -p "$dir/tools/zelt-host-sample"
printf 'cc_binary_host {\n    name: "zelt-host-sample",\n    defaults: ["zelt_defaults"],\n    srcs: ["main.cpp"],\n    shared_libs: ["libxml2"],\n}\n' \
  >"$dir/tools/zelt-host-sample/Android.bp"
: >"$dir/tools/zelt-host-sample/main.cpp"
output=$(check_copy "$dir" no-cmake 2>&1); status=$?
if [ $status -eq 0 ] && grep -qx "$name: zelt-host-sample: linux_glibc_x86_64" <<<"$output"; then
  addition_ok=1
  say "addition 'host tool with libxml2': accepted (zelt-host-sample: linux_glibc_x86_64)"
else
  echo "$output" | sed "s|^|$name: [host_tool] |"
  problems+=("host tool with libxml2: status $status, expected acceptance with a linux_glibc_x86_64 variant")
fi

# And the sample product installing with prebuilt_etc_xml, which also runs
# xmllint with a schema on the file: the checked file still installed at the
# same place, so a product may use both.
dir=$out/faults/settings_xml
copy_tree "$dir" || fail "cannot copy the tree to $dir"
sed -i 's/^prebuilt_etc {$/prebuilt_etc_xml {/; s/^    device_specific: true,$/    device_specific: true,\n    schema: "product_settings.xsd",/' \
  "$dir/$sample_bp"
: >"$dir/samples/product/product_settings.xsd"
output=$(check_copy "$dir" no-cmake 2>&1); status=$?
want="$name: zelt_sample_product_settings android_arm64_armv8-a: installs odm/etc/krt/product_settings.xml, the output of zelt_sample_product_settings_checked"
if [ $status -eq 0 ] && grep -q '^prebuilt_etc_xml {$' "$dir/$sample_bp" && grep -qxF "$want" <<<"$output"; then
  addition_ok=$((addition_ok + 1))
  say "addition 'settings installed by prebuilt_etc_xml': accepted (${want#"$name: "})"
else
  echo "$output" | sed "s|^|$name: [settings_xml] |"
  problems+=("settings installed by prebuilt_etc_xml: status $status, expected acceptance with the install through the checker")
fi

elapsed=$(( $(date +%s) - start ))
summary="${#tree_bp[@]} Android.bp formatted and accepted (checker ${check_ms} ms); seeded faults rejected: $rejected/${#faults[@]}; additions accepted: $addition_ok/2; tools built in ${build_s}s"
((${#problems[@]} == 0)) && zelt_pass "$summary; ${elapsed}s"
for p in "${problems[@]}"; do say "problem: $p"; done
zelt_fail "$summary; ${elapsed}s"
