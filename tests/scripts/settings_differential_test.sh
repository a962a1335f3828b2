#!/usr/bin/env bash
# scripts/settings_differential.py --compare, on a few fixtures: a checker
# compared with itself changes nothing, and a stand-in for the old checker
# that changes one form's output on one fixture each (the text form's stdout,
# --json's exit status, the SARIF log's spacing, a line more of --fix's
# notes on stderr, the spacing of --fix's SARIF log, written to a file) is
# named with exactly that form for that fixture, and for the run of all the
# fixtures at once with all five; --diffs writes one file
# for each, and refuses a folder that already holds some.
#
#   bash tests/scripts/settings_differential_test.sh SOURCE_DIR CHECKER
set -uo pipefail

src=${1:?usage: settings_differential_test.sh SOURCE_DIR CHECKER}
checker=${2:?usage: settings_differential_test.sh SOURCE_DIR CHECKER}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zelt-differential-test.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
fx=$scratch/fixtures
mkdir -p "$fx" "$scratch/work" || exit 1
for f in array_other_attribute array_single_quotes clean item_differs item_unknown; do
  cp "$src/tests/settings-check/fixtures/$f.xml" "$fx/" || exit 1
done

cat >"$scratch/old-checker" <<EOF
#!/bin/sh
form=text fix= log= next=
for a; do
  [ -n "\$next" ] && log=\$a && next=
  case \$a in --json) form=json ;; --sarif) form=sarif next=1 ;; --fix) fix=1 ;; esac
done
[ -n "\$fix" ] && { [ "\$form" = sarif ] && form=fix-sarif || form=fix; }
"$checker" "\$@" >"$scratch/out.\$\$" 2>"$scratch/err.\$\$"
rc=\$?
case "\$form \$*" in
  "fix-sarif "*item_differs.xml*) sed -i 's/"results":/"results": /' "\$log" ;;
  "text "*clean.xml*) echo "a line more" >>"$scratch/out.\$\$" ;;
  "json "*item_unknown.xml*) rc=3 ;;
  "sarif "*array_single_quotes.xml*) sed -i 's/"results":/"results": /' "$scratch/out.\$\$" ;;
  "fix "*array_other_attribute.xml*) echo "a note more" >>"$scratch/err.\$\$" ;;
esac
cat "$scratch/out.\$\$"
cat "$scratch/err.\$\$" >&2
rm -f "$scratch/out.\$\$" "$scratch/err.\$\$"
exit \$rc
EOF
chmod +x "$scratch/old-checker"

failed=0
fail() { echo "FAIL: $*"; failed=1; }
run() { (cd "$scratch" && python3 "$src/scripts/settings_differential.py" "$@" --fixtures "$fx" "$checker" work); }

same=$(run --compare "$checker")
echo "$same"
grep -q "files, each alone and the fixtures at once, in five forms .*, 0 changed" <<<"$same" ||
  fail "the checker against itself: not 0 changed"
grep -qx "  changed by form: text 0, json 0, sarif 0, fix 0, fix-sarif 0" <<<"$same" ||
  fail "the checker against itself: a form counted as changed"

out=$(run --compare "$scratch/old-checker" --diffs "$scratch/diffs")
echo "$out"
expected="  changed: $fx/array_other_attribute.xml: fix differ
  changed: $fx/array_single_quotes.xml: sarif differ
  changed: $fx/clean.xml: text differ
  changed: $fx/item_differs.xml: fix-sarif differ
  changed: $fx/item_unknown.xml: json differ
  changed: $fx/*.xml at once: text, json, sarif, fix, fix-sarif differ"
[ "$(grep '^  changed: ' <<<"$out")" = "$expected" ] || fail "the changed files and forms are not those changed"
grep -qx "  changed by form: text 2, json 2, sarif 2, fix 2, fix-sarif 2" <<<"$out" || fail "the counts by form are wrong"
grep -qx "    json: exit 3 -> 1" <<<"$out" || fail "json's exit status change not shown"

d=$scratch/diffs
made=$(cd "$d" && find . -type f | LC_ALL=C sort)
[ "$made" = "./all-at-once.fix-sarif.diff
./all-at-once.fix.diff
./all-at-once.json.diff
./all-at-once.sarif.diff
./all-at-once.text.diff
./array_other_attribute.xml.fix.diff
./array_single_quotes.xml.sarif.diff
./clean.xml.text.diff
./item_differs.xml.fix-sarif.diff
./item_unknown.xml.json.diff" ] || fail "--diffs wrote: $made"
grep -qx -- "-a line more" "$d/clean.xml.text.diff" || fail "the text diff lacks the added line"
grep -q "exit status 3 -> 1" "$d/item_unknown.xml.json.diff" || fail "the json diff lacks the exit status"
# Only spacing differs: the diff is of the SARIF log as written.
grep -q '^-.*"results": \[' "$d/array_single_quotes.xml.sarif.diff" || fail "the SARIF diff lacks the change"
grep -qx -- "-a note more" "$d/array_other_attribute.xml.fix.diff" || fail "the --fix diff lacks the stderr line"
grep -q '^-.*"results": \[' "$d/item_differs.xml.fix-sarif.diff" || fail "the fix-sarif diff lacks the log's change"
! grep -q "old/stdout" "$d/array_other_attribute.xml.fix.diff" || fail "the --fix diff shows an unchanged stdout"

run --compare "$scratch/old-checker" --diffs "$d" >/dev/null 2>&1
[ $? -eq 2 ] || fail "--diffs into a folder with differences in it was not refused"

((failed == 0)) && echo "PASS"
exit "$failed"
