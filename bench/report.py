#!/usr/bin/env python3
"""Turns zelt_bench's JSON output and the peak memory lines into the table of
comparisons, ratios and targets that scripts/bench prints.

    report.py BENCH_JSON [PEAK_RSS_TXT]

PEAK_RSS_TXT holds lines "<mode> peak_kib=<n> file_bytes=<n>" from
zelt_bench_peak_rss (modes base, floor, registry), or a line
"unavailable <reason>".
"""
import json
import sys

MIB = 1 << 20


def load_times(path):
    """Median real time in ns per benchmark name (or the single run's time)."""
    with open(path) as f:
        doc = json.load(f)
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    times, errors = {}, {}
    singles = {}
    for b in doc["benchmarks"]:
        # "row/input" plus the options Google Benchmark appends to the name.
        name = "/".join(p for p in b.get("run_name", b["name"]).split("/")
                        if p != "real_time" and not p.startswith("iterations:"))
        if b.get("error_occurred"):
            errors[name] = b.get("error_message", "error")
            continue
        t = b["real_time"] * scale[b["time_unit"]]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                times[name] = t
        else:
            singles.setdefault(name, []).append(t)
    for name, ts in singles.items():
        if name not in times:
            ts.sort()
            times[name] = ts[len(ts) // 2]
    context = dict(doc.get("context", {}))
    reps = [b.get("repetitions", 1) for b in doc["benchmarks"]]
    context["repetitions"] = max(reps) if reps else 0
    return context, times, errors


def fmt_time(ns):
    if ns is None:
        return "-"
    if ns >= 1e6:
        return "%.2f ms" % (ns / 1e6)
    if ns >= 1e3:
        return "%.1f us" % (ns / 1e3)
    return "%.1f ns" % ns


class Table:
    def __init__(self):
        self.rows = []
        self.held = 0
        self.failed = 0
        self.not_run = 0

    def add(self, what, a, b, ratio, target, holds):
        verdict = "-"
        if holds is True:
            verdict = "yes"
            self.held += 1
        elif holds is False:
            verdict = "NO"
            self.failed += 1
        elif holds == "not run":
            verdict = "not run"
            self.not_run += 1
        self.rows.append((what, a, b, ratio, target, verdict))

    def show(self):
        head = ("comparison", "measured", "against", "ratio", "target", "holds")
        widths = [max(len(str(r[i])) for r in self.rows + [head]) for i in range(6)]
        line = "  ".join("%-*s" % (w, h) for w, h in zip(widths, head))
        print(line)
        print("-" * len(line))
        for r in self.rows:
            print("  ".join("%-*s" % (w, c) for w, c in zip(widths, r)))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    context, t, errors = load_times(sys.argv[1])
    peaks, peak_note = {}, None
    if len(sys.argv) == 3:
        with open(sys.argv[2]) as f:
            for line in f:
                parts = line.split()
                if not parts:
                    continue
                if parts[0] == "unavailable":
                    peak_note = " ".join(parts[1:])
                    continue
                fields = dict(p.split("=", 1) for p in parts[1:])
                peaks[parts[0]] = (int(fields["peak_kib"]), int(fields["file_bytes"]))

    tab = Table()

    def pair(what, a_name, b_name, target_text=None, limit=None, larger_is_better=False, why_missing=None):
        a, b = t.get(a_name), t.get(b_name)
        if a is None or b is None:
            missing = a_name if a is None else b_name
            reason = errors.get(missing) or why_missing or "not in this run"
            tab.add(what, fmt_time(a), fmt_time(b), "not run: " + reason, target_text or "-",
                    "not run" if target_text else None)
            return
        if larger_is_better:
            ratio = b / a
            text = "%.1fx faster" % ratio
            holds = None if limit is None else ratio >= limit
        else:
            ratio = a / b
            text = "%.2fx" % ratio
            holds = None if limit is None else ratio <= limit
        tab.add(what, fmt_time(a), fmt_time(b), text, target_text or "-", holds)

    device_note = context.get("device_rows", "")
    device_missing = None if device_note == "yes" else device_note.replace("no: ", "", 1)
    version_note = context.get("version_rows", "")
    version_missing = None if version_note == "yes" else version_note.replace("no: ", "", 1)

    # Scanner against the floor: reading the file is all any reader must pay.
    for size in ("64KiB", "1MiB", "16MiB"):
        target = ("<= 1.5x", 1.5) if size == "16MiB" else (None, None)
        pair("scanner (in-process read+scan) vs floor, realistic %s" % size,
             "scanner/realistic_" + size, "floor/realistic_" + size, *target)
    for size in ("64KiB", "1MiB", "16MiB"):
        target = ("<= 1.5x", 1.5) if size == "16MiB" else (None, None)
        pair("registry (real library, sandbox) vs floor on /odm, realistic %s" % size,
             "registry/realistic_" + size, "floor_odm/realistic_" + size, *target,
             why_missing=device_missing)

    # Scanner against the regex reference.
    for size in ("64KiB", "1MiB"):
        target = (">= 30x faster", 30.0) if size == "1MiB" else (None, None)
        pair("scanner vs std::regex reference, read+match, realistic %s" % size,
             "scanner/realistic_" + size, "regex/realistic_" + size, *target, larger_is_better=True)
        pair("  the same, text already in memory, realistic %s" % size,
             "match_scanner/realistic_" + size, "match_regex/realistic_" + size, larger_is_better=True)
    for size in ("2MiB", "16MiB"):
        tab.add("scanner vs std::regex reference, hostile %s" % size,
                fmt_time(t.get("scanner/hostile_" + size)), "-",
                "not runnable: std::regex overflows the stack", "-", None)

    # Hostile whitespace runs. "cold": the CPU caches are swept before every
    # timed iteration, as for a file a process reads once; "warm": the same
    # input again and again, so 2 MiB stays in cache and 16 MiB does not.
    pair("scanner hostile 16MiB vs 2MiB, cold caches (linear)",
         "cold_scanner/hostile_16MiB", "cold_scanner/hostile_2MiB", "<= 10x", 10.0)
    pair("  floor hostile 16MiB vs 2MiB, cold caches",
         "cold_floor/hostile_16MiB", "cold_floor/hostile_2MiB")
    pair("scanner hostile 16MiB vs 2MiB, warm caches (linear)",
         "scanner/hostile_16MiB", "scanner/hostile_2MiB", "<= 10x", 10.0)
    pair("  floor hostile 16MiB vs 2MiB, warm caches",
         "floor/hostile_16MiB", "floor/hostile_2MiB")
    pair("  scan alone hostile 16MiB vs 2MiB, text in memory",
         "match_scanner/hostile_16MiB", "match_scanner/hostile_2MiB")
    for size in ("2MiB", "16MiB"):
        pair("scanner vs floor, hostile %s, cold caches" % size,
             "cold_scanner/hostile_" + size, "cold_floor/hostile_" + size, "<= 2x", 2.0)
        pair("scanner vs floor, hostile %s, warm caches" % size,
             "scanner/hostile_" + size, "floor/hostile_" + size, "<= 2x", 2.0)
        pair("  scan alone vs one memchr pass over the text, hostile %s" % size,
             "match_scanner/hostile_" + size, "match_memchr/hostile_" + size)

    # Peak memory.
    if "registry" in peaks and "floor" in peaks and "base" in peaks:
        reg_kib, file_bytes = peaks["registry"]
        floor_kib, _ = peaks["floor"]
        base_kib, _ = peaks["base"]
        file_kib = file_bytes / 1024.0
        limit_kib = file_kib + 1024
        over_floor = reg_kib - floor_kib
        over_base = reg_kib - base_kib
        tab.add("peak RSS: registry from 16MiB file vs floor process",
                "%.1f MiB" % (reg_kib / 1024.0), "%.1f MiB" % (floor_kib / 1024.0),
                "%+.2f MiB" % (over_floor / 1024.0), "<= file + 1 MiB (%.1f MiB)" % (limit_kib / 1024.0),
                over_floor <= limit_kib)
        tab.add("peak RSS: registry from 16MiB file vs process reading nothing",
                "%.1f MiB" % (reg_kib / 1024.0), "%.1f MiB" % (base_kib / 1024.0),
                "%+.2f MiB" % (over_base / 1024.0), "<= file + 1 MiB (%.1f MiB)" % (limit_kib / 1024.0),
                over_base <= limit_kib)
    else:
        tab.add("peak RSS: registry from 16MiB file vs floor process", "-", "-",
                "not run: " + (peak_note or "no measurement"), "<= file + 1 MiB", "not run")

    # Aggregate version.
    pair("getSharedModuleVersion vs entry point called directly, ORed",
         "version/getSharedModuleVersion", "version/direct_entry_point", "<= 2x", 2.0,
         why_missing=version_missing)

    reps = context.get("repetitions", 1)
    print("zelt benchmarks: nproc %s (cores this run may use; %s online); wall time per run, %s" %
          (context.get("nproc", "?"), context.get("cpus_online", "?"), "median of %d repetitions" % reps if reps > 1 else "one repetition"))
    for key in sorted(context):
        if key.startswith("input "):
            print("  %s: %s" % (key, context[key]))
    if device_missing:
        print("  library rows: " + device_missing)
    print()
    tab.show()
    print()
    print("targets: %d hold, %d fail, %d not run" % (tab.held, tab.failed, tab.not_run))


if __name__ == "__main__":
    main()
