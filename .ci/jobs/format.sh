#!/usr/bin/env bash
# CI job: every tracked C and C++ file follows .clang-format (fix one with
# clang-format -i FILE). Last line: the result.
#
#   bash .ci/jobs/format.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
zelt_init format "$@"

start=$(date +%s)
zelt_need clang-format git || zelt_fail "cannot install clang-format"

mapfile -t c_files < <(git ls-files '*.c' '*.cpp' '*.h')
((${#c_files[@]})) || zelt_fail "no tracked C or C++ file (not a git checkout?)"
unformatted=()
for f in "${c_files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
elapsed=$(( $(date +%s) - start ))
((${#unformatted[@]} == 0)) && zelt_pass "${#c_files[@]} C/C++ files follow .clang-format; ${elapsed}s"
say "not formatted (clang-format -i FILE): ${unformatted[*]}"
zelt_fail "${#unformatted[@]} of ${#c_files[@]} C/C++ files NOT formatted; ${elapsed}s"
