#!/usr/bin/env bash
# Every script of the tree answers -h and --help with its help and does
# nothing else: scripts/* (executables), platform/host/device-sandbox,
# .ci/run and .ci/jobs/*.sh.
#
#   bash tests/scripts/help_test.sh SOURCE_DIR
#
# Each runs in a scratch copy of scripts/, .ci/ and the sandbox script, with
# stand-ins first on PATH for every tool a script builds, installs or runs
# with (cmake, apt-get, dpkg, the compilers, qemu, bwrap, ...): a stand-in
# notes its call and fails. A script passes when, for each of -h and
# --help, it exits 0, prints on stdout a first line "usage: " naming
# itself and a description after it, prints nothing on stderr, calls no
# stand-in and leaves the copy (and its TMPDIR) as it was.
#
# First the check is shown to catch what it is for: a seeded script that
# ignores -h, configures a build and makes a folder must fail it.
set -uo pipefail

src=${1:?usage: help_test.sh SOURCE_DIR}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zelt-help-test.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
stubs=$scratch/stubs
calls=$scratch/calls
mkdir -p "$tree/platform/host" "$stubs" "$scratch/tmp" "$scratch/out" || exit 1
cp -a "$src/scripts" "$src/.ci" "$tree/" && cp -a "$src/platform/host/device-sandbox" "$tree/platform/host/" ||
  exit 1

for tool in cmake ctest make ninja apt-get apt dpkg dpkg-query gcc g++ cc c++ clang clang++ clang-14 \
  clang++-14 aarch64-linux-gnu-gcc aarch64-linux-gnu-g++ qemu-aarch64 bwrap go valgrind abidw abidiff \
  xmllint git strip taskset python3 clang-format; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$tool" "$calls" >"$stubs/$tool"
  chmod +x "$stubs/$tool"
done

snapshot() { (cd "$tree" && find . -printf '%p %y %s %T@\n' | LC_ALL=C sort) && find "$scratch/tmp" -mindepth 1; }

# check REL: empty output when REL answers both as it should; otherwise one
# line per fault.
check() {
  local rel=$1 opt out err rc first before after
  local run=("$tree/$rel")
  [ -x "$tree/$rel" ] || run=(bash "$tree/$rel")
  for opt in -h --help; do
    : >"$calls"
    before=$(snapshot)
    out=$scratch/out/stdout err=$scratch/out/stderr
    (cd "$tree" && PATH=$stubs:$PATH TMPDIR=$scratch/tmp timeout 60 "${run[@]}" "$opt" </dev/null >"$out" 2>"$err")
    rc=$?
    after=$(snapshot)
    first=$(head -n 1 "$out")
    [ $rc -eq 0 ] || echo "$rel $opt: exit status $rc"
    [[ $first == "usage: "*"$rel"* ]] || echo "$rel $opt: first line is not 'usage: ... $rel ...': '$first'"
    [ "$(sed '1,/^$/d' "$out" | grep -c .)" -gt 0 ] || echo "$rel $opt: no description after the usage lines"
    [ ! -s "$err" ] || echo "$rel $opt: wrote to stderr: $(head -c 300 "$err")"
    [ ! -s "$calls" ] || echo "$rel $opt: ran $(paste -sd ";" "$calls" | cut -c1-300)"
    [ "$before" = "$after" ] ||
      echo "$rel $opt: changed files: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | head -n 5 | paste -sd ';')"
  done
}

# The proof: a script that ignores -h, starts a build and makes a folder.
seeded=scripts/seeded-no-help
cat >"$tree/$seeded" <<'SEED'
#!/usr/bin/env bash
# A seeded fault: takes -h for nothing.
#
#   scripts/seeded-no-help
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
zelt_init seeded-no-help
mkdir -p build-seeded
cmake -S . -B build-seeded
SEED
chmod +x "$tree/$seeded"
found=$(check "$seeded")
for expect in "cmake -S . -B build-seeded" "changed files" "first line is not"; do
  grep -qF -- "$expect" <<<"$found" || { echo "FAIL: the seeded script was not caught by '$expect':"; echo "$found"; exit 1; }
done
rm -rf "$tree/$seeded" "$tree/build-seeded"
echo "seeded script rejected: $(paste -sd ';' <<<"$found" | cut -c1-200)"

scripts=()
for f in "$tree"/scripts/*; do
  [ -f "$f" ] && [ -x "$f" ] && scripts+=("${f#"$tree/"}")
done
scripts+=(platform/host/device-sandbox .ci/run)
for f in "$tree"/.ci/jobs/*.sh; do scripts+=("${f#"$tree/"}"); done

faults=()
not_run=()
for rel in "${scripts[@]}"; do
  # A helper whose interpreter this machine lacks (a fresh one may have no
  # python3 until a script installs it) cannot answer; said, not failed.
  interpreter=$(head -n 1 "$tree/$rel" | sed -n 's/^#! *\([^ ]*\).*/\1/p')
  if [ -n "$interpreter" ] && [ ! -x "$interpreter" ]; then
    not_run+=("$rel (no $interpreter here)")
    continue
  fi
  found=$(check "$rel")
  if [ -n "$found" ]; then
    mapfile -t -O "${#faults[@]}" faults <<<"$found"
  else
    echo "ok: $rel -h and --help"
  fi
done
if ((${#faults[@]})); then
  printf 'FAIL: %s\n' "${faults[@]}"
  exit 1
fi
((${#not_run[@]} == 0)) || echo "not run: ${not_run[*]}"
echo "$((${#scripts[@]} - ${#not_run[@]})) scripts answer -h and --help with their usage, running nothing"
