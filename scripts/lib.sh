# Shared by every script in scripts/ and every CI job in .ci/jobs/. Each one
# starts the same way:
#
#   #!/usr/bin/env bash
#   # what it does ...
#   source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"        # scripts/NAME
#   source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"   # .ci/jobs/NAME.sh
#   zelt_init NAME "$@"
#
# The header comment is the script's help: `NAME -h` or `NAME --help` (as the
# first argument) prints it, led by "usage:" and the header's synopsis lines
# (those that start, indented, with the script's own path, as
# `#   scripts/NAME [OPTION]...` or `#   bash .ci/jobs/NAME.sh`), and exits 0
# before anything else happens (see zelt_help). zelt_init sets `-u -o pipefail` (not -e: a job reports its own failures),
# moves to the repository root and defines ZELT_ROOT, ZELT_CALLER_DIR (where
# the caller stood, for relative paths it was given) and ZELT_JOBS.
#
#   ZELT_JOBS   parallel build and test jobs for every script and job
#               (default: the cores this process may use, `nproc`)
#
# Then:
#   say TEXT...                     "NAME: TEXT"
#   zelt_usage_error TEXT           "NAME: TEXT (see SCRIPT --help)" on stderr, exit 64
#   zelt_pass DETAILS / zelt_fail DETAILS
#                                   the one result line, "NAME: PASS (DETAILS)" or
#                                   "NAME: FAIL (DETAILS)", and exit 0 / 1
#   zelt_need PKG[:ARCH]...         install what is missing (see below)
#   zelt_demo_tree DIR BUILD [SETTINGS]
#                                   the demo device tree
#   zelt_arm64_packages             what the 64-bit Arm cross build with GCC needs
#   zelt_arm64_configure BUILD TYPE that cross build configured in BUILD (below)
#   zelt_copy_sources DIR           a copy of the tree's own files (for seeded faults)
#   zelt_arm64_libcxx               Debian's arm64 libc++, unpacked once (below)
#   zelt_seeded_faults PRISTINE OUT CHECK FAULT...
#                                   each fault seeded into a copy and rejected (below)
#   zelt_ctest LOG CTEST_ARGS...    ctest, its output shown and kept in LOG
#   zelt_with_progress LOG DESCRIBE COMMAND...
#                                   a long COMMAND, its output in LOG, with a
#                                   progress line every 10 s (below)
#   zelt_commit                     the commit, "+dirty" when the tree has changes
#   zelt_ctest_summary LOG          "N tests, K skipped" from such a log
#   zelt_ctest_line LOG             ctest's own closing line from such a log

set -uo pipefail

# zelt_help FILE: FILE's help, from its header comment (every comment line
# after the #! line up to the first line that is not a comment; for a Python
# file, its docstring is printed by the file itself). The synopsis lines come
# first after "usage:"; a header without one is a fault of the script, and
# fails with status 70 so that the check of every script's help notices.
zelt_help() {
  local file=$1 rel header synopsis
  rel=$(realpath --relative-to="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)" "$file")
  header=$(sed -n '2,${/^#/!q; s/^# \{0,1\}//p}' "$file")
  local line_re="^ {1,4}(bash )?(\./)?${rel//./\\.}( |\$)"
  synopsis=$(grep -E "$line_re" <<<"$header" | sed 's/^ *//')
  if [ -z "$synopsis" ]; then
    echo "zelt_help: $rel has no synopsis line ('#   $rel ...') in its header comment" >&2
    return 70
  fi
  sed '1s/^/usage: /; 2,$s/^/       /' <<<"$synopsis"
  echo
  # The rest of the header, without the synopsis lines or runs of blank lines.
  grep -vE "$line_re" <<<"$header" | cat -s | sed '/./,$!d'
}

# zelt_help_on_request FILE ARGS...: when the first of ARGS is -h or --help,
# prints FILE's help (zelt_help) and exits 0, before anything is built,
# installed or run. For a script that does not call zelt_init.
zelt_help_on_request() {
  case ${2-} in
    -h | --help) zelt_help "$1" || exit; exit 0 ;;
  esac
}

# zelt_init NAME ARGS...: ARGS are the script's own arguments, for -h/--help.
zelt_init() {
  ZELT_NAME=$1
  shift
  zelt_help_on_request "${BASH_SOURCE[1]}" "$@"
  ZELT_CALLER_DIR=$PWD
  ZELT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
  cd "$ZELT_ROOT" || exit 1
  ZELT_JOBS=${ZELT_JOBS:-$(nproc)}
  ZELT_ARCH=$(dpkg --print-architecture 2>/dev/null || echo unknown)
  export ZELT_JOBS
}

say() { echo "$ZELT_NAME: $*"; }
# zelt_usage_error TEXT: a wrong argument; says so on stderr and exits 64.
zelt_usage_error() {
  echo "$ZELT_NAME: $* (see ${BASH_SOURCE[1]#"$ZELT_CALLER_DIR/"} --help)" >&2
  exit 64
}
zelt_pass() { echo "$ZELT_NAME: PASS ($*)"; exit 0; }
zelt_fail() { echo "$ZELT_NAME: FAIL ($*)"; exit 1; }

# zelt_installed PKG[:ARCH]: installed for ARCH, or without one for this
# machine's architecture (an architecture-independent package also counts). A
# copy for another architecture alone never counts: the arm64 android-liblog-dev
# answers to the bare name too, but does not give the host its liblog.
zelt_installed() {
  local name=${1%%:*} arch=$ZELT_ARCH
  [[ $1 == *:* ]] && arch=${1#*:}
  # dpkg-query fails when one of the two names matches nothing (the
  # qualified one, for an architecture-independent package): only its output
  # counts.
  local found
  found=$(dpkg-query -W -f='${Architecture} ${db:Status-Abbrev}\n' "$name:$arch" "$name" 2>/dev/null)
  awk -v a="$arch" '($1 == a || $1 == "all") && $2 ~ /^ii/ { ok = 1 } END { exit !ok }' <<<"$found"
}

# zelt_need PKG[:ARCH]...: quiet when all are there. Otherwise, as root, adds
# any foreign architecture named, runs apt-get update and installs the missing
# ones; not as root, names them and fails. Returns non-zero when something is
# still missing.
zelt_need() {
  local p missing=() still=() arch
  for p in "$@"; do zelt_installed "$p" || missing+=("$p"); done
  ((${#missing[@]})) || return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "$ZELT_NAME: missing packages, install them with: sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
  for p in "${missing[@]}"; do
    [[ $p == *:* ]] || continue
    arch=${p#*:}
    [ "$arch" = "$ZELT_ARCH" ] && continue
    dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
  done
  say "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  for p in "${missing[@]}"; do zelt_installed "$p" || still+=("$p"); done
  if ((${#still[@]})); then
    echo "$ZELT_NAME: still missing after apt-get: ${still[*]}" >&2
    return 1
  fi
}

# zelt_demo_tree DIR BUILD [SETTINGS]: the demo device, platform/host/device, in a
# fresh DIR with BUILD's camera configuration stand-in at its device path, and
# SETTINGS (when given) as its product settings file.
zelt_demo_tree() {
  local dir=$1 build=$2 settings=${3-}
  rm -rf "$dir"
  mkdir -p "$dir/vendor/lib64/camera" || return 1
  cp -R platform/host/device/. "$dir/" &&
    cp "$build/platform/host/camera_config/complete/libZeltCameraConfig.so" "$dir/vendor/lib64/camera/" ||
    return 1
  if [ -n "$settings" ]; then
    mkdir -p "$dir/odm/etc/krt" && cp "$settings" "$dir/odm/etc/krt/product_settings.xml"
  fi
}

# zelt_arm64_packages: what the 64-bit Arm cross build with GCC needs, and
# its programs under qemu, installed when missing (zelt_need; the native
# build's through scripts/install-deps first). Returns non-zero when
# something is still missing.
zelt_arm64_packages() {
  scripts/install-deps &&
    zelt_need qemu-user file g++-aarch64-linux-gnu binutils-aarch64-linux-gnu \
      libc6:arm64 libstdc++6:arm64 android-liblog-dev:arm64 libgtest-dev:arm64 libxml2-dev:arm64 libssl-dev:arm64
}

# zelt_arm64_configure BUILD TYPE: configures BUILD for 64-bit Arm with
# Debian's GCC cross compiler (cmake/toolchain-aarch64-linux-gnu.cmake),
# CMake build type TYPE; its output goes to BUILD/configure.log, shown when
# it fails. Returns non-zero then.
zelt_arm64_configure() {
  local build=$1 type=$2
  say "configuring $build for aarch64 ($type, cmake/toolchain-aarch64-linux-gnu.cmake)"
  mkdir -p "$build" || return 1
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="$type" \
    -DCMAKE_TOOLCHAIN_FILE="$ZELT_ROOT/cmake/toolchain-aarch64-linux-gnu.cmake" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; return 1; }
}

# zelt_arm64_libcxx: Debian's arm64 libc++ (and libc++abi, libunwind), which
# cannot be installed beside the native one (dpkg refuses to overwrite the
# shared paths), fetched with apt-get download and unpacked once into one
# folder of the checkout that every script and job needing it uses:
# $ZELT_ARM64_LIBCXX_ROOT (default build-arm64-libc++ in the repo root), in
# its /usr/... layout. Sets ZELT_ARM64_LIBCXX_ROOT; returns non-zero when it
# cannot be had. Needs clang (its major version names the packages) and, for
# the download, apt knowing the arm64 architecture.
zelt_arm64_libcxx() {
  local llvm root debs d
  # clang++ where the unversioned package is installed, else the newest
  # clang++-N (the clang-N packages install only that name).
  local cxx
  cxx=$(command -v clang++ || ls /usr/bin/clang++-[0-9]* 2>/dev/null | sort -V | tail -n 1)
  llvm=$([ -n "$cxx" ] && "$cxx" -dumpversion 2>/dev/null | cut -d. -f1)
  [ -n "$llvm" ] || { echo "$ZELT_NAME: no clang++ to name the libc++ version" >&2; return 1; }
  root=${ZELT_ARM64_LIBCXX_ROOT:-$ZELT_ROOT/build-arm64-libc++}
  export ZELT_ARM64_LIBCXX_ROOT=$root
  [ -f "$root/.unpacked" ] && return 0
  debs=("libc++1-$llvm:arm64" "libc++abi1-$llvm:arm64" "libunwind-$llvm:arm64"
        "libc++-$llvm-dev:arm64" "libc++abi-$llvm-dev:arm64" "libunwind-$llvm-dev:arm64")
  say "fetching ${debs[*]} into $root"
  rm -rf "$root" "$root.debs" && mkdir -p "$root" "$root.debs" || return 1
  # apt-get download writes into the current folder; as root it warns unless
  # its sandbox user may write there.
  chmod 777 "$root.debs"
  if ! (cd "$root.debs" && apt-get download -q "${debs[@]}"); then
    [ "$(id -u)" -eq 0 ] && apt-get update -q && (cd "$root.debs" && apt-get download -q "${debs[@]}") ||
      { echo "$ZELT_NAME: apt-get download of the arm64 libc++ packages failed" >&2; return 1; }
  fi
  for d in "$root.debs"/*.deb; do dpkg-deb -x "$d" "$root" || return 1; done
  [ -f "$root/usr/lib/llvm-$llvm/include/c++/v1/vector" ] && [ -e "$root/usr/lib/aarch64-linux-gnu/libc++.so.1" ] ||
    { echo "$ZELT_NAME: no arm64 libc++ in $root after unpacking" >&2; return 1; }
  (cd "$root.debs" && ls -- *.deb) >"$root/.unpacked" && rm -rf "$root.debs"
}

# zelt_copy_sources DIR: the tree's own files, without build folders, in a
# fresh DIR: what git knows (tracked, or new and not ignored), or, outside a
# git checkout, everything but hidden and build folders.
zelt_copy_sources() {
  local dir=$1
  rm -rf "$dir" && mkdir -p "$dir" || return 1
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do if [ -f "$f" ]; then printf '%s\0' "$f"; fi; done |
      xargs -0 cp --parents -t "$dir"
  else
    find . \( -path './.*' -o -path './build*' -o -path ./out \) -prune -o -type f -print0 |
      xargs -0 cp --parents -t "$dir"
  fi
}

# zelt_seeded_faults PRISTINE OUT CHECK FAULT...: proves that a check
# catches what it exists for. For each FAULT, a copy of the tree PRISTINE (see
# zelt_copy_sources) goes to OUT/FAULT/tree; the caller's function fault_FAULT
# edits it (run inside it), and must change something; then CHECK FAULT TREE
# WORK (WORK = OUT/FAULT, for build folders) runs and must return 1 with the
# caller's text expect_FAULT in its output. Afterwards:
#   ZELT_FAULTS_REJECTED   how many were rejected for their own reason
#   ZELT_FAULT_LINE[FAULT] the output line holding that reason
#   ZELT_FAULT_PROBLEMS    one line for each fault that was not
# A fault not rejected has its output shown, prefixed "NAME: [FAULT] ".
zelt_seeded_faults() {
  local pristine=$1 out=$2 check=$3 f dir output status expect_var line
  shift 3
  ZELT_FAULTS_REJECTED=0
  ZELT_FAULT_PROBLEMS=()
  declare -gA ZELT_FAULT_LINE=()
  for f in "$@"; do
    dir=$out/$f
    rm -rf "$dir" && mkdir -p "$dir" && cp -a "$pristine" "$dir/tree" ||
      { ZELT_FAULT_PROBLEMS+=("$f: cannot copy the tree"); continue; }
    (cd "$dir/tree" && "fault_$f") || { ZELT_FAULT_PROBLEMS+=("$f: cannot seed"); continue; }
    if diff -rq "$pristine" "$dir/tree" >/dev/null 2>&1; then
      ZELT_FAULT_PROBLEMS+=("$f: seeding changed nothing"); continue
    fi
    expect_var=expect_$f
    output=$("$check" "$f" "$dir/tree" "$dir" 2>&1)
    status=$?
    if [ $status -eq 1 ] && grep -qF -- "${!expect_var}" <<<"$output"; then
      ZELT_FAULTS_REJECTED=$((ZELT_FAULTS_REJECTED + 1))
      line=$(grep -F -- "${!expect_var}" <<<"$output" | head -n 1)
      ZELT_FAULT_LINE[$f]=$line
      say "seeded fault '$f': rejected: $(cut -c1-150 <<<"$line")"
    else
      echo "$output" | sed "s|^|$ZELT_NAME: [$f] |"
      ZELT_FAULT_PROBLEMS+=("$f: status $status, expected a rejection containing: ${!expect_var}")
    fi
  done
}

# zelt_ctest LOG CTEST_ARGS...: runs ctest with the jobs knob, shows its output
# and keeps it in LOG; returns ctest's status.
zelt_ctest() {
  local log=$1
  shift
  ctest -j "$ZELT_JOBS" --output-on-failure --no-tests=error "$@" 2>&1 | tee "$log"
  return "${PIPESTATUS[0]}"
}

# zelt_ctest_summary LOG: "N tests, K skipped" (from ctest's closing line and
# its list of skipped tests).
zelt_ctest_summary() {
  local total skipped
  total=$(grep -oE 'tests failed out of [0-9]+' "$1" | grep -oE '[0-9]+$' | tail -n 1)
  skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$1")
  echo "${total:-0} tests, ${skipped:-0} skipped"
}

# zelt_ctest_line LOG: ctest's closing line, "100% tests passed, 0 tests failed
# out of N", or nothing.
zelt_ctest_line() {
  grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1
}

# zelt_with_progress LOG DESCRIBE COMMAND...: runs COMMAND with its stdout and
# stderr in LOG and, while it runs, prints "NAME: running, N s: WHAT" on
# stderr every 10 s, WHAT being what DESCRIBE (a command or function, given
# LOG; "" for none) prints about the progress so far. For the long runs, which
# would otherwise be silent until they end. Returns COMMAND's status.
zelt_with_progress() {
  local log=$1 describe=$2 pid start=$SECONDS next what
  shift 2
  "$@" >"$log" 2>&1 </dev/null &
  pid=$!
  next=$((start + 10))
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    if ((SECONDS >= next)) && kill -0 "$pid" 2>/dev/null; then
      what=
      [ -z "$describe" ] || what=$("$describe" "$log" 2>/dev/null)
      echo "$ZELT_NAME: running, $((SECONDS - start)) s${what:+: $what}" >&2
      next=$((SECONDS + 10))
    fi
  done
  wait "$pid"
}

# zelt_commit: the checkout's commit, "abc1234", with "+dirty" when tracked
# files differ from it or files git does not ignore are new; "unknown" outside
# a git checkout. Written into what the benchmarks produce.
zelt_commit() {
  local c
  c=$(git -C "$ZELT_ROOT" rev-parse --short HEAD 2>/dev/null) || { echo unknown; return; }
  [ -z "$(git -C "$ZELT_ROOT" status --porcelain 2>/dev/null)" ] || c+=+dirty
  echo "$c"
}
