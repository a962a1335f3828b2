#!/usr/bin/env bash
# CI job: the library's binary interface, by type, against the baseline in
# abi/ (scripts/abi-baseline: x86_64 and arm64 builds, libstdc++ and libc++),
# then the proof that the comparison catches what it is for: faults seeded into
# copies of the tree, each of which must be rejected for its own reason.
#
#   bash .ci/jobs/abi-check.sh
#
# Last line: the result.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
zelt_init abi-check "$@"
name=$ZELT_NAME

out=build-ci-abi
start=$(date +%s)
# Debian's arm64 libc++ is unpacked once for the checkout (zelt_arm64_libcxx),
# for the tree, every seeded copy and the clang-libcxx-arm64 job alike.

# --- the tree against its baseline ----------------------------------------------
mkdir -p "$out"
scripts/abi-baseline --build "$out/tree" 2>&1 | tee "$out.log"
tree_status=${PIPESTATUS[0]}
tree_result=$(tail -n 1 "$out.log" | sed 's/^abi-baseline: [A-Z]* (//; s/; [0-9]*s)$//')
rm -f "$out.log"
case $tree_status in
  0) ;;
  1) say "the tree does not match its baseline (after an intended change: scripts/abi-baseline --update, and commit abi/)" ;;
  *) say "a build of the tree failed, so its interface was not compared: see the build output above" ;;
esac

# --- seeded faults ------------------------------------------------------------------
header=utils/orpSensorCompatible/include/zelt_sensorCompatible.h
impl=utils/orpSensorCompatible/zelt_sensorCompatible.cpp

# Each fault edits a copy of the tree (run inside it), names the build it is
# checked on and the text the rejection must contain (zelt_seeded_faults).
fault_added_field() { sed -i 's/^    bool rearTeleShared;$/    bool rearTeleShared;\n    bool rearFrontShared;/' $header; }
build_added_field=x86_64-libstdc++
expect_added_field='abidiff exit 4'

# The same on the arm64 libc++ build: --no-architecture must not hide it.
fault_added_field_arm64() { fault_added_field; }
build_added_field_arm64=arm64-libc++
expect_added_field_arm64='abidiff exit 4'

# Same mangled name (return types are not part of it), different contract.
fault_return_type() {
  sed -i 's/^    bool getRearSensorInfo();$/    int getRearSensorInfo();/' $header &&
    sed -i 's/^bool zeltSharedCameraInfo::getRearSensorInfo() {$/int zeltSharedCameraInfo::getRearSensorInfo() {/' $impl
}
build_return_type=x86_64-libc++
expect_return_type='abidiff exit 4'

# No debug info: libabigail sees the symbols only, and abidiff would pass.
fault_symbols_only() { sed -i 's/^project(\(.*\))$/project(\1)\nadd_compile_options(-g0)/' CMakeLists.txt; }
build_symbols_only=x86_64-libstdc++
expect_symbols_only='REFUSED dump'

faults=(added_field added_field_arm64 return_type symbols_only)

# The tree's files (what git knows, or everything outside the build folders).
pristine=$out/faults/pristine
rm -rf "$out/faults"
zelt_copy_sources "$pristine" || zelt_fail "cannot copy the tree to $pristine"

# Each copy is built on the build its fault names, into its own folder.
check_fault() { # FAULT TREE WORK
  local build_var=build_$1
  scripts/abi-baseline --src "$2" --build "$3/build" --only "${!build_var}"
}
zelt_seeded_faults "$pristine" "$out/faults" check_fault "${faults[@]}"
problems=("${ZELT_FAULT_PROBLEMS[@]}")
fault_notes=()
for f in "${faults[@]}"; do
  line=${ZELT_FAULT_LINE[$f]:-}
  [ -n "$line" ] || continue
  note="$f: $(grep -o 'abidiff exit [0-9]*' <<<"$line" || echo refused)"
  if [ "$f" = symbols_only ]; then
    # What abidiff alone says about that dump: the reason it is refused.
    build_var=build_$f
    alone=$(abidiff abi/libzelt.orp.sensor.compatible.libstdc++.abi "$out/faults/$f/build/${!build_var}.abi" >/dev/null 2>&1; echo $?)
    say "seeded fault '$f': abidiff alone on that dump exits $alone"
    note="$f: refused (abidiff alone: $alone)"
  fi
  fault_notes+=("$note")
done
rejected=$ZELT_FAULTS_REJECTED

case $tree_status in
  0) ;;
  1) problems+=("the tree differs from its baseline: $tree_result") ;;
  *) problems+=("the tree could not be built or dumped (exit $tree_status), nothing compared: $tree_result") ;;
esac
elapsed=$(( $(date +%s) - start ))
notes=$(IFS=';'; echo "${fault_notes[*]}" | sed 's/;/, /g')
summary="tree: $tree_result; seeded faults rejected $rejected/${#faults[@]} ($notes)"
((${#problems[@]} == 0)) && zelt_pass "$summary; ${elapsed}s"
for p in "${problems[@]}"; do say "problem: $p"; done
zelt_fail "$summary; ${elapsed}s"
