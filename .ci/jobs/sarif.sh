#!/usr/bin/env bash
# CI job: zelt-settings-check's SARIF log as review and CI systems will read
# it, validated by two readers that are not the checker's:
#
#  1. the SARIF 2.1.0 JSON schema, committed in .ci/sarif/ (a copy of the
#     one the multitool below ships, so that this reader needs no network),
#     with Debian's python3-jsonschema;
#  2. the SARIF multitool's own `validate` (npm:
#     @microsoft/sarif-multitool-linux, version pinned below), with its rules
#     for GitHub code scanning (--rule-kind Gh), its executable called
#     directly. It exits 0 even when it reports problems, so the verdict is
#     read from its output log: no result of level error or warning (a result
#     without a level is a warning). The schema it ships must be the one
#     committed.
#
# Every fixture of tests/settings-check/fixtures gets a log of its own, and
# one under --fix (with its rewrites as fixes and the file's hash), and one
# log holds them all with a file that cannot be read; each must pass both.
# Then faults seeded into a copy of a log must each be rejected by the
# reader meant to catch them, or the check proves nothing.
#
# The multitool comes from the npm registry. Where npm cannot fetch it (no
# route to the registry, or a proxy whose certificate the machine does not
# trust), the job says so on its last line and judges by the schema alone;
# any other failure of the multitool fails the job.
#
#   bash .ci/jobs/sarif.sh
#
# Builds in build-ci-sarif (the multitool under build-ci-sarif/npm). Last
# line: the result.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
zelt_init sarif "$@"

multitool_version=5.7.0
out=$PWD/build-ci-sarif
start=$(date +%s)
fail() { zelt_fail "$*; $(( $(date +%s) - start ))s"; }

scripts/install-deps || fail "cannot install the build dependencies"
zelt_need python3 python3-jsonschema || fail "cannot install python3-jsonschema"
# npm as the machine has it, else Debian's.
command -v npm >/dev/null || zelt_need npm || fail "cannot install npm"

say "building zelt-settings-check in $out/build"
mkdir -p "$out/build"
{ cmake -S . -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
  cmake --build "$out/build" --parallel "$ZELT_JOBS" --target zelt-settings-check
} >"$out/build.log" 2>&1 || { tail -n 40 "$out/build.log"; fail "build (see $out/build.log)"; }
checker=$out/build/tools/zelt-settings-check/zelt-settings-check

schema=.ci/sarif/sarif-2.1.0.json
[ -f "$schema" ] || fail "no $schema"
package=$out/npm/node_modules/@microsoft/sarif-multitool-linux
multitool=$package/Sarif.Multitool
multitool_missing=""  # why the multitool is not run, when npm could not fetch it
if [ ! -x "$multitool" ] || ! grep -q "\"version\": \"$multitool_version\"" "$package/package.json"; then
  say "installing @microsoft/sarif-multitool-linux@$multitool_version into $out/npm"
  rm -rf "$out/npm" && mkdir -p "$out/npm"
  if (cd "$out/npm" && npm install --no-audit --no-fund --loglevel=error "@microsoft/sarif-multitool-linux@$multitool_version") \
    >"$out/npm.log" 2>&1; then
    # npm runs no install script of a package it has not been told to trust:
    # the package's own would only have made its executable executable.
    chmod u+x "$multitool"
  else
    # A download that failed is the network's; anything else is a fault.
    code=$(sed -n -E 's/^npm (ERR!|error) code //p' "$out/npm.log" | head -1)
    case "$code" in
      ENOTFOUND|ECONNREFUSED|ECONNRESET|ETIMEDOUT|EAI_AGAIN|ENETUNREACH|EHOSTUNREACH|*CERT*|*_SIGNED_*|UNABLE_TO_*) multitool_missing="npm could not fetch it ($code)" ;;
      *) tail -n 20 "$out/npm.log"; fail "npm install of the SARIF multitool failed" ;;
    esac
    say "the multitool is not run: $multitool_missing; the schema alone judges (see $out/npm.log)"
  fi
fi
if [ -z "$multitool_missing" ]; then
  cmp -s "$package/sarif-2.1.0.json" "$schema" ||
    fail "the multitool's sarif-2.1.0.json differs from $schema: copy the new one there"
  # A self-contained .NET program: no ICU needed for what it does here.
  export DOTNET_SYSTEM_GLOBALIZATION_INVARIANT=1 DOTNET_CLI_TELEMETRY_OPTOUT=1
  "$multitool" --version >/dev/null 2>&1 || fail "the SARIF multitool does not run"
fi

# The logs: one per fixture, and one of them all.
logs=$out/logs
rm -rf "$logs" && mkdir -p "$logs"
fixtures=tests/settings-check/fixtures
mapfile -t files < <(cd "$fixtures" && ls -- *.xml | LC_ALL=C sort)
((${#files[@]} > 0)) || fail "no fixtures"
for f in "${files[@]}"; do
  (cd "$fixtures" && "$checker" --quiet --sarif "$logs/${f%.xml}.sarif" "$f" >/dev/null)
  rc=$?
  ((rc == 0 || rc == 1)) || fail "the checker exited $rc on $f"
  (cd "$fixtures" && "$checker" --fix --quiet --sarif "$logs/fix-${f%.xml}.sarif" "$f" >/dev/null 2>&1)
  rc=$?
  ((rc == 0 || rc == 1)) || fail "the checker exited $rc on --fix $f"
done
with_fixes=$(grep -l '"fixes"' "$logs"/fix-*.sarif | wc -l)
((with_fixes > 0)) || fail "no --fix log carries a fix"
(cd "$fixtures" && "$checker" --quiet --sarif "$logs/all.sarif" "${files[@]}" no-such-file.xml >/dev/null 2>&1)
[ $? -eq 2 ] || fail "the checker did not exit 2 with a file that cannot be read"

# schema_problems LOG...: one line per log the schema rejects.
schema_problems() {
  /usr/bin/python3 - "$schema" "$@" <<'PY'
import json, sys
import jsonschema
schema = json.load(open(sys.argv[1]))
validator = jsonschema.validators.validator_for(schema)(schema)
for path in sys.argv[2:]:
    errors = sorted(validator.iter_errors(json.load(open(path))), key=lambda e: list(e.path))
    if errors:
        e = errors[0]
        print("%s: %d schema error(s), first at %s: %s" % (path, len(errors), "/".join(map(str, e.path)), e.message[:200]))
PY
}

# multitool_problems LOG...: one line per error or warning the multitool's
# GitHub rules report, read from its output log.
multitool_problems() {
  local log=$out/validation.sarif
  rm -f "$log"
  "$multitool" validate --rule-kind Gh --output "$log" "$@" >"$out/multitool.log" 2>&1
  [ -f "$log" ] || { echo "the multitool wrote no log (see $out/multitool.log)"; return; }
  /usr/bin/python3 - "$log" <<'PY'
import json, sys
log = json.load(open(sys.argv[1]))
for run in log.get("runs", []):
    rules = {r.get("id"): r for r in run.get("tool", {}).get("driver", {}).get("rules", [])}
    for r in run.get("results", []):
        level = r.get("level", "warning")
        if level not in ("error", "warning"):
            continue
        where = r.get("locations", [{}])[0].get("physicalLocation", {}).get("artifactLocation", {}).get("uri", "?")
        print("%s: %s %s %s %s" % (where, level, r.get("ruleId"), rules.get(r.get("ruleId"), {}).get("name", ""),
                                  r.get("message", {}).get("arguments", "")))
PY
}

mapfile -t all_logs < <(ls "$logs"/*.sarif | LC_ALL=C sort)
problems=()
mapfile -t found < <(schema_problems "${all_logs[@]}")
problems+=("${found[@]}")
if [ -z "$multitool_missing" ]; then
  mapfile -t found < <(multitool_problems "${all_logs[@]}")
  problems+=("${found[@]}")
fi

# Seeded faults, each in a copy of one log, each to be rejected by its reader.
seeded=$out/seeded
rm -rf "$seeded" && mkdir -p "$seeded"
seed() { # NAME PYTHON-EXPRESSION-ON-log
  /usr/bin/python3 - "$logs/item_unknown.sarif" "$seeded/$1.sarif" "$2" <<'PY'
import json, sys
log = json.load(open(sys.argv[1]))
exec(sys.argv[3])
json.dump(log, open(sys.argv[2], "w"))
PY
}
seed wrong_version 'log["version"] = "2.0.0"'
seed line_not_a_number 'log["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["region"]["startLine"] = "4"'
seed message_without_text 'log["runs"][0]["results"][0]["message"] = {"id": "default"}'
seed rule_without_help 'del log["runs"][0]["tool"]["driver"]["rules"][0]["help"]'
seed no_location 'log["runs"][0]["results"][0]["locations"] = []'
seed_fix() { # NAME PYTHON-STATEMENT-ON-fix: a fault in a fix of a --fix log
  /usr/bin/python3 - "$logs/fix-array_single_quotes.sarif" "$seeded/$1.sarif" "$2" <<'PY'
import json, sys
log = json.load(open(sys.argv[1]))
fix = next(r for r in log["runs"][0]["results"] if "fixes" in r)["fixes"][0]
exec(sys.argv[3])
json.dump(log, open(sys.argv[2], "w"))
PY
}
seed_fix replacement_without_region 'del fix["artifactChanges"][0]["replacements"][0]["deletedRegion"]'
seed_fix offset_not_a_number 'fix["artifactChanges"][0]["replacements"][0]["deletedRegion"]["byteOffset"] = "0"'
schema_faults=(wrong_version line_not_a_number replacement_without_region offset_not_a_number)
multitool_faults=(message_without_text rule_without_help no_location)
rejected=0
for fault in "${schema_faults[@]}"; do
  if [ -n "$(schema_problems "$seeded/$fault.sarif")" ]; then rejected=$((rejected + 1)); else problems+=("seeded fault $fault: the schema accepts it"); fi
done
[ -n "$multitool_missing" ] && multitool_faults=()
for fault in "${multitool_faults[@]}"; do
  if [ -n "$(multitool_problems "$seeded/$fault.sarif")" ]; then rejected=$((rejected + 1)); else problems+=("seeded fault $fault: the multitool accepts it"); fi
done
total_faults=$(( ${#schema_faults[@]} + ${#multitool_faults[@]} ))

elapsed=$(( $(date +%s) - start ))
readers="the SARIF 2.1.0 schema and @microsoft/sarif-multitool-linux@$multitool_version validate --rule-kind Gh"
[ -n "$multitool_missing" ] && readers="the SARIF 2.1.0 schema alone (the multitool not run: $multitool_missing)"
summary="${#all_logs[@]} logs (${#files[@]} fixtures, each also under --fix ($with_fixes with fixes), and all of them with a file that cannot be read) against $readers; seeded faults rejected $rejected/$total_faults"
((${#problems[@]} == 0)) && zelt_pass "$summary; ${elapsed}s"
for p in "${problems[@]}"; do say "problem: $p"; done
zelt_fail "$summary; ${elapsed}s"
