#!/usr/bin/env bash
# CI job: what the docs say of the code, checked against it, so that it
# cannot go stale unnoticed:
#
#  - .ci/README.md has an entry (**`NAME`**) under "The jobs" for every
#    .ci/jobs/NAME.sh, and no entry for a job that does not exist;
#  - every log line a tracked Markdown file quotes from the library
#    ("_Z_KRT_CAMERA D ... FILE.cpp:LINE FUNCTION() TEXT") names a line of
#    FILE that logs TEXT from FUNCTION, as a real run would print it;
#  - no Markdown file quotes a count of the tests (CTest's "tests failed out
#    of N", "(N tests", "N of its tests"): the count changes with every test
#    added, and the build says it (ctest -N);
#  - every fenced block a Markdown file marks as a copy of a file of the tree
#    (a line "<!-- the file PATH -->" right before it) is that file, byte for
#    byte; the checker's README must so show the sample product's Android.bp,
#    the build step an integrator copies from it;
#  - every finding line a Markdown file quotes from zelt-settings-check
#    ("FILE:LINE:COL: warning: MESSAGE [KIND]", and the "note:" lines; a
#    line of its own, or in backquotes within one) is a line the checker,
#    built from the tree, prints on FILE: a file of the
#    tree, or an example the Markdown file shows before it, a fenced block
#    marked with a line "<!-- the example FILE -->" right before it (FILE as
#    the output names it: checked under that name). The checker runs with
#    the options of the "$ zelt-settings-check ..." line above the quote in
#    its block, if there is one, on a copy. A quoted finding line on a FILE
#    that is neither is itself a finding.
#
# Then the same checks on copies of the files with a fault seeded into each,
# which must each be rejected: the proof that the checks catch what they are
# for (for a finding's text changed in the code, with the checker built
# from that copy).
#
#   bash .ci/jobs/docs.sh
#
# Builds zelt-settings-check alone in build-ci-docs/checker. Last line: the
# result.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
zelt_init docs "$@"

start=$(date +%s)
zelt_need git || zelt_fail "cannot install git"
scripts/install-deps || zelt_fail "cannot install the build dependencies"

# job_entries README: the job names of the entries under "## The jobs".
job_entries() {
  awk '/^## /{ in_jobs = ($0 == "## The jobs") } in_jobs' "$1" |
    grep -oE '\*\*`[^`]+`\*\*' | sed -E 's/^\*\*`//; s/`\*\*$//' | LC_ALL=C sort -u
}

# check_jobs ROOT: one line per job without an entry or entry without a job.
check_jobs() {
  local root=$1 jobs entries
  jobs=$(cd "$root/.ci/jobs" && ls -- *.sh | sed 's/\.sh$//' | LC_ALL=C sort)
  entries=$(job_entries "$root/.ci/README.md")
  comm -23 <(echo "$jobs") <(echo "$entries") | sed 's/^/.ci\/README.md: no entry for the job /'
  comm -13 <(echo "$jobs") <(echo "$entries") | sed 's/^/.ci\/README.md: an entry for no job: /'
}

# check_log_lines ROOT FILE...: one line per quoted log line that does not
# match its source; sets log_lines_checked.
log_line_re='^_Z_KRT_CAMERA [VDIWEF] .* ([A-Za-z0-9_]+\.(c|cpp|h)):([0-9]+) ([A-Za-z0-9_:~]+)\(\) (.*)$'
check_log_lines() {
  local root=$1 md line file src n fn text source_line kfn
  shift
  log_lines_checked=0
  for md in "$@"; do
    while IFS= read -r line; do
      [[ $line =~ $log_line_re ]] || continue
      file=${BASH_REMATCH[1]} n=${BASH_REMATCH[3]} fn=${BASH_REMATCH[4]}
      text=${BASH_REMATCH[5]%% }
      log_lines_checked=$((log_lines_checked + 1))
      src=$(cd "$root" && git ls-files -- "*/$file" "$file" 2>/dev/null | head -n 1)
      [ -n "$src" ] || src=$(cd "$root" && find . -name "$file" -not -path './build*' | head -n 1)
      if [ -z "$src" ]; then
        echo "$md: quotes $file:$n, but there is no $file"
        continue
      fi
      source_line=$(sed -n "${n}p" "$root/$src")
      # The function's name is the kFn constant of the function the line is
      # in: the last one defined at or above it.
      kfn=$(head -n "$n" "$root/$src" | grep -oE 'kFn = "[^"]*"' | tail -n 1 | sed -E 's/kFn = "(.*)"/\1/')
      if [[ $source_line != *ZLOG* || $source_line != *"\"$text"* ]]; then
        echo "$md: quotes $file:$n logging \"$text\", but $src:$n is: $(sed 's/^ *//' <<<"$source_line")"
      elif [ "$kfn" != "$fn" ]; then
        echo "$md: quotes $file:$n in $fn(), but $src:$n is in ${kfn:-no function with a kFn}()"
      fi
    done <"$root/$md"
  done
}

test_count_re='tests failed out of [0-9]|\([0-9]+ tests|[0-9]+ of its tests'
# check_counts ROOT FILE...: one line per quoted test count.
check_counts() {
  local root=$1
  shift
  (cd "$root" && grep -nE "$test_count_re" -- "$@" | sed 's/^/quotes a test count: /')
}

# check_quoted_files ROOT FILE...: one line per marked copy of a file that is
# not that file; sets quoted_files_checked and quoted (the "MD PATH" pairs).
quote_re='^<!-- the file ([^ ]+) -->$'
check_quoted_files() {
  local root=$1 md line n state file start copy difference
  shift
  quoted_files_checked=0
  quoted=()
  for md in "$@"; do
    n=0 state=
    while IFS= read -r line || [ -n "$line" ]; do
      n=$((n + 1))
      case $state in
        marked)
          if [[ $line == '```'* ]]; then
            state=copy copy=
          else
            echo "$md:$start: marks a copy of $file, but no fenced block follows"
            state=
          fi
          continue ;;
        copy)
          if [ "$line" != '```' ]; then
            copy+=$line$'\n'
            continue
          fi
          state=
          quoted_files_checked=$((quoted_files_checked + 1))
          quoted+=("$md $file")
          if [ ! -f "$root/$file" ]; then
            echo "$md:$start: quotes $file, but there is no $file"
          elif ! difference=$(diff <(printf '%s' "$copy") "$root/$file"); then
            echo "$md:$start: its copy of $file differs from the file: $(head -n 3 <<<"$difference" | tr '\n' ' ')"
          fi
          continue ;;
      esac
      if [[ $line =~ $quote_re ]]; then
        file=${BASH_REMATCH[1]} start=$n state=marked
      fi
    done <"$root/$md"
    [ "$state" = copy ] && echo "$md:$start: the copy of $file has no closing fence"
  done
}

# check_finding_lines ROOT CHECKER SCRATCH FILE...: one line per quoted
# finding line of the checker that CHECKER does not print on the file it
# names; sets finding_lines_checked. The examples and the copies the checker
# runs on go to SCRATCH, made anew.
finding_re='^([^ :]+):([0-9]+):([0-9]+): (warning|note|error): .+$'
example_re='^<!-- the example ([^ ]+) -->$'
check_finding_lines() {
  local root=$1 checker=$2 scratch=$3 md line n state name start example opts words word skip run key
  local quotes quote printed
  local -A examples=() runs=()
  local n_examples=0
  shift 3
  finding_lines_checked=0
  rm -rf "$scratch" && mkdir -p "$scratch" || return 1
  for md in "$@"; do
    n=0 state= examples=() opts=()
    while IFS= read -r line || [ -n "$line" ]; do
      n=$((n + 1))
      case $state in
        marked)
          if [[ $line == '```'* ]]; then
            n_examples=$((n_examples + 1)) example=$scratch/examples/$n_examples
            mkdir -p "$example" && : >"$example/text"
            state=example
          else
            echo "$md:$start: marks an example $name, but no fenced block follows"
            state=
          fi
          continue ;;
        example)
          if [ "$line" = '```' ]; then
            examples[$name]=$example/text state=
          else
            printf '%s\n' "$line" >>"$example/text"
          fi
          continue ;;
      esac
      if [[ $line =~ $example_re ]]; then
        name=${BASH_REMATCH[1]} start=$n state=marked
        continue
      fi
      # The options of the command a block shows, for the quotes under it.
      if [[ $line == '```'* ]]; then
        opts=()
        continue
      fi
      if [[ $line == '$ '*zelt-settings-check* ]]; then
        opts=() skip=
        read -ra words <<<"${line#\$ }"
        for word in "${words[@]}"; do
          case $word in
            '|' | '#'* | '&&' | ';') break ;;
            --sarif) skip=1 ;;
            -?*) [ -n "$skip" ] && skip= || opts+=("$word") ;;
            *) skip= ;;
          esac
        done
        continue
      fi
      # A whole line, or a span in backquotes within one.
      quotes=()
      if [[ $line =~ $finding_re ]]; then
        quotes=("$line")
      elif [[ $line =~ :\ (warning|note|error):\  ]]; then
        mapfile -t quotes < <(grep -oE '`[^`]+`' <<<"$line" | sed 's/^`//; s/`$//' | grep -E -- "$finding_re")
      fi
      for quote in "${quotes[@]}"; do
        [[ $quote =~ $finding_re ]] || continue
        name=${BASH_REMATCH[1]}
        finding_lines_checked=$((finding_lines_checked + 1))
        if [ -n "${examples[$name]-}" ]; then
          run=${examples[$name]}
        elif [[ $name != /* ]] && [ -f "$root/$name" ]; then
          run=$root/$name
        else
          echo "$md:$n: quotes a finding line on $name, but there is no file or example $name" \
            "(<!-- the example $name --> before a fenced block of it)"
          continue
        fi
        key="${opts[*]-}|$name|$run"
        if [ -z "${runs[$key]-}" ]; then
          runs[$key]=$scratch/runs/${#runs[@]}
          checker_on "$checker" "${runs[$key]}" "$run" "$name" "${opts[@]}"
        fi
        grep -qxF -- "$quote" "${runs[$key]}/output" && continue
        printed=$(grep -F -- "${quote%%: *}: " "${runs[$key]}/output" | head -n 1)
        echo "$md:$n: zelt-settings-check${opts[*]+ ${opts[*]}} prints no such line on $name: $quote;" \
          "at ${quote%%: *} it prints ${printed:-nothing}"
      done
    done <"$root/$md"
    [ "$state" = example ] && echo "$md:$start: the example $name has no closing fence"
  done
  return 0
}

# checker_on CHECKER DIR FILE NAME OPTION...: CHECKER's output, stdout and
# stderr, in DIR/output, run with OPTION... on a copy of FILE named NAME (a
# name from the root put under DIR, and the root given back in the output).
checker_on() {
  local checker=$1 dir=$2 file=$3 name=$4 rel
  shift 4
  rel=${name#/}
  mkdir -p "$dir/files/$(dirname "$rel")" && cp "$file" "$dir/files/$rel" || return 1
  (cd "$dir/files" && "$checker" "$@" "$rel" </dev/null 2>&1) |
    awk -v rel="$rel:" -v name="$name:" 'index($0, rel) == 1 { $0 = name substr($0, length(rel) + 1) } 1' \
      >"$dir/output"
}

# The copies the docs must show.
required_quotes=("tools/zelt-settings-check/README.md samples/product/Android.bp")

check_all() { # ROOT CHECKER SCRATCH: every finding, one a line
  local root=$1 checker=$2 scratch=$3 mds q
  mapfile -t mds < <(cd "$root" && git ls-files -- '*.md' 2>/dev/null || find . -name '*.md' -not -path './build*')
  check_jobs "$root"
  check_log_lines "$root" "${mds[@]}"
  check_counts "$root" "${mds[@]}"
  check_quoted_files "$root" "${mds[@]}"
  check_finding_lines "$root" "$checker" "$scratch" "${mds[@]}"
  for q in "${required_quotes[@]}"; do
    printf '%s\n' "${quoted[@]}" | grep -qxF -- "$q" ||
      echo "${q%% *}: does not show ${q#* } (<!-- the file ${q#* } --> before a fenced copy of it)"
  done
}

# build_checker TREE BUILD: zelt-settings-check alone, built from TREE in
# BUILD; its output in BUILD.log, the end of it shown when it fails.
build_checker() {
  { cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
    cmake --build "$2" --parallel "$ZELT_JOBS" --target zelt-settings-check
  } >"$2.log" 2>&1 || { tail -n 30 "$2.log"; return 1; }
}

out=$PWD/build-ci-docs
# Everything but the checker's build is made anew.
mkdir -p "$out" && find "$out" -mindepth 1 -maxdepth 1 ! -name checker ! -name checker.log -exec rm -rf {} + ||
  zelt_fail "cannot make $out"
say "building zelt-settings-check in $out/checker"
build_checker "$ZELT_ROOT" "$out/checker" || zelt_fail "cannot build zelt-settings-check (see $out/checker.log)"
checker=$out/checker/tools/zelt-settings-check/zelt-settings-check
check_all "$ZELT_ROOT" "$checker" "$out/findings" >"$out/findings.txt"
findings=$(cat "$out/findings.txt")
n_jobs=$(ls .ci/jobs/*.sh | wc -l)
if [ -n "$findings" ]; then
  echo "$findings" | sed "s/^/$ZELT_NAME: /"
  zelt_fail "$(grep -c . <<<"$findings") finding(s) in the docs; $(( $(date +%s) - start ))s"
fi
checked_lines=$log_lines_checked checked_copies=$quoted_files_checked checked_findings=$finding_lines_checked
((checked_lines > 0)) || zelt_fail "no quoted log line found to check (the pattern no longer matches the docs?)"
((checked_findings > 0)) ||
  zelt_fail "no quoted finding line found to check (the pattern no longer matches the docs?)"

# --- seeded faults ------------------------------------------------------------
pristine=$out/pristine
zelt_copy_sources "$pristine" && git -C "$pristine" init -q && git -C "$pristine" add -A ||
  zelt_fail "cannot copy the tree"
fault_job_without_entry() { printf '#!/usr/bin/env bash\n' >.ci/jobs/zz-new.sh; }
expect_job_without_entry="no entry for the job zz-new"
fault_entry_without_job() { rm .ci/jobs/memcheck.sh; }
expect_entry_without_job="an entry for no job: memcheck"
fault_line_moved() { sed -i '1i // a line more' utils/orpSensorCompatible/zelt_sensorCompatible.cpp; }
expect_line_moved="but utils/orpSensorCompatible/zelt_sensorCompatible.cpp:"
fault_test_count() { echo 'ctest: 100% tests passed, 0 tests failed out of 392' >>tests/README.md; }
expect_test_count="quotes a test count: tests/README.md:"
# The sample product's build step changed, its copy in the README not.
fault_sample_changed() { sed -i 's/ --quiet $(in) && / --quiet $(in) 1>\&2 \&\& /' samples/product/Android.bp; }
expect_sample_changed="its copy of samples/product/Android.bp differs from the file"
# The README showing its own example again instead of the sample's file.
fault_sample_not_shown() { sed -i 's|^<!-- the file samples/product/Android.bp -->$||' tools/zelt-settings-check/README.md; }
expect_sample_not_shown="tools/zelt-settings-check/README.md: does not show samples/product/Android.bp"
# A finding's text changed in the code, its quote in the checker's README
# not (checked with the checker built from that copy).
fault_finding_text_changed() { sed -i 's/ names no rear camera, so the registry / names no rear camera; the registry /' tools/zelt-settings-check/rules/rule_context.cpp; }
expect_finding_text_changed="prints no such line on tests/settings-check/fixtures/item_unknown.xml: "
rebuild_finding_text_changed=1
# The example a quote is made on changed, the quote not.
fault_example_changed() { sed -i 's|^    </string-aray>$|    </string-array>|' docs/on-device.md; }
expect_example_changed="prints no such line on /odm/etc/krt/product_settings.xml: "
# A quote on a file shown nowhere.
fault_example_not_marked() { sed -i 's|^<!-- the example product_settings.xml -->$||' tools/zelt-settings-check/README.md; }
expect_example_not_marked="quotes a finding line on product_settings.xml, but there is no file or example product_settings.xml"
docs_check() { # FAULT TREE WORK
  local out fault_checker=$checker rebuild=rebuild_$1
  if [ -n "${!rebuild-}" ]; then
    build_checker "$2" "$3/checker" || return 2
    fault_checker=$3/checker/tools/zelt-settings-check/zelt-settings-check
  fi
  out=$(check_all "$2" "$fault_checker" "$3/findings")
  [ -z "$out" ] && return 0
  echo "$out"
  return 1
}
faults=(job_without_entry entry_without_job line_moved test_count sample_changed sample_not_shown
  finding_text_changed example_changed example_not_marked)
zelt_seeded_faults "$pristine" "$out/faults" docs_check "${faults[@]}"
((${#ZELT_FAULT_PROBLEMS[@]} == 0)) || zelt_fail "seeded faults not rejected: ${ZELT_FAULT_PROBLEMS[*]}"

zelt_pass "$n_jobs jobs, each with its entry in .ci/README.md; $checked_lines quoted log line(s) match their source; $checked_copies copied file(s) the same as the tree's; $checked_findings quoted finding line(s) as zelt-settings-check prints them; no test count quoted; seeded faults rejected $ZELT_FAULTS_REJECTED/${#faults[@]}; $(( $(date +%s) - start ))s"
