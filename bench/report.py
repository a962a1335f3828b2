#!/usr/bin/env python3
"""Turns zelt-bench's JSON output and the peak memory lines into the table of
comparisons, ratios and targets that scripts/bench prints, then the size sweep
as a table and, with --plot, as a picture.

    report.py [--plot PNG] [--stripped-size BYTES] BENCH_JSON [PEAK_RSS_TXT]

PEAK_RSS_TXT holds lines "<label> peak_kib=<n> file_bytes=<n>" from
zelt-bench-peak-rss (base, floor_16MiB, registry_empty, registry_16MiB,
registry_1GiB), or a line "unavailable <reason>". The picture (matplotlib, Agg) shows time against file
size on log-log axes, one line per series; the std::regex line ends where the
reference stopped, with a note saying why.
"""
import argparse
import json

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
    if ns >= 1e9:
        return "%.2f s" % (ns / 1e9)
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


# The size sweep: realistic files from 64 KiB up, one line per series.
SERIES = (
    ("floor", "floor: read whole + memmem"),
    ("scanner", "scanner: read + scan, in process"),
    ("registry", "registry: the real library in the sandbox"),
    ("regex", "std::regex reference: read + both expressions"),
)


def size_bytes(name):
    """Bytes of a size name: 65536 for 64KiB."""
    for suffix, shift in (("KiB", 10), ("MiB", 20), ("GiB", 30)):
        if name.endswith(suffix):
            return int(name[:-len(suffix)]) << shift
    raise ValueError(name)


def size_label(name):
    return name.replace("KiB", " KiB").replace("MiB", " MiB").replace("GiB", " GiB")


def regex_stop_note(context):
    """Why the reference was timed at no larger size, or None."""
    at = context.get("regex_stopped_at")
    if not at:
        return None
    return "std::regex stopped at %s: %s" % (size_label(at.replace("realistic_", "")),
                                             context.get("regex_stop_reason", "?"))


def sweep_points(context, t):
    """[(size name, file bytes, {series: ns or None})] in ascending size."""
    names = context.get("sweep_sizes", "").split()
    points = []
    for name in sorted(names, key=size_bytes):
        info = context.get("input realistic_" + name, "")
        actual = int(info.split()[0]) if info else size_bytes(name)
        points.append((name, actual, {key: t.get("%s/realistic_%s" % (key, name)) for key, _ in SERIES}))
    return points


def show_sweep(context, points):
    stopped = context.get("regex_stopped_at", "").replace("realistic_", "")
    head = ("size", "floor", "scanner", "registry", "std::regex", "scanner/floor", "registry/floor",
            "regex/scanner")
    rows = []
    for name, _, ns in points:
        def ratio(a, b, fmt):
            return fmt % (ns[a] / ns[b]) if ns[a] and ns[b] else "-"
        regex = fmt_time(ns["regex"])
        if ns["regex"] is None and name == stopped:
            regex = "stopped"
        rows.append((size_label(name), fmt_time(ns["floor"]), fmt_time(ns["scanner"]), fmt_time(ns["registry"]),
                     regex, ratio("scanner", "floor", "%.2fx"), ratio("registry", "floor", "%.2fx"),
                     ratio("regex", "scanner", "%.0fx")))
    print("size sweep, realistic files: time per read of the whole file")
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
    line = "  ".join("%-*s" % (w, h) for w, h in zip(widths, head))
    print(line)
    print("-" * len(line))
    for r in rows:
        print("  ".join("%-*s" % (w, c) for w, c in zip(widths, r)))
    note = regex_stop_note(context)
    if note:
        print(note)
    if context.get("device_rows", "yes") != "yes":
        print("registry: not run, " + context["device_rows"].replace("no: ", "", 1))


def plot_sweep(context, points, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(8.5, 5.5), dpi=100)
    styles = {"floor": ("k", "--", "o"), "scanner": ("tab:blue", "-", "o"),
              "registry": ("tab:green", "-", "s"), "regex": ("tab:red", "-", "^")}
    for key, label in SERIES:
        xs = [b for _, b, ns in points if ns[key] is not None]
        ys = [ns[key] / 1e6 for _, _, ns in points if ns[key] is not None]
        if not xs:
            continue
        colour, dash, marker = styles[key]
        ax.plot(xs, ys, color=colour, linestyle=dash, marker=marker, markersize=5, label=label)
    note = regex_stop_note(context)
    stopped = context.get("regex_stopped_at", "").replace("realistic_", "")
    regex_pts = [(b, ns["regex"] / 1e6) for _, b, ns in points if ns["regex"] is not None]
    if note and not regex_pts:
        ax.annotate(note.replace(": ", ":\n", 1), xy=(0.03, 0.97), xycoords="axes fraction",
                    va="top", ha="left", fontsize=8.5, color="tab:red")
    elif note:
        # Where the reference stopped: an over-budget pass is marked at the
        # time it had run when it was stopped (a lower bound), a crash where
        # the line ends.
        last_x, last_y = regex_pts[-1]
        at = [b for name, b, _ in points if name == stopped]
        if at:
            kind = context.get("regex_stop_kind")
            if kind == "over_budget":
                y = float(context.get("regex_stop_seconds", "0")) * 1e3
                ax.plot([last_x, at[0]], [last_y, y], color="tab:red", linestyle=":")
                ax.plot([at[0]], [y], color="tab:red", marker="^", markerfacecolor="none", markersize=8)
                ax.annotate("not timed:\nover %.0f s" % (y / 1e3), xy=(at[0], y), xytext=(6, -12),
                            textcoords="offset points", ha="right", va="top", fontsize=8.5, color="tab:red")
            else:
                ax.plot([at[0]], [last_y], color="tab:red", marker="x", markersize=8)
        ax.annotate(note.replace(": ", ":\n", 1), xy=(0.03, 0.97), xycoords="axes fraction",
                    va="top", ha="left", fontsize=8.5, color="tab:red")
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    ax.set_xticks([b for _, b, _ in points])
    ax.set_xticklabels([size_label(n) for n, _, _ in points])
    ax.minorticks_off()
    ax.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(
        lambda v, _: ("%g s" % (v / 1e3)) if v >= 1e3 else ("%g ms" % v) if v >= 1 else ("%g us" % (v * 1e3))))
    ax.set_xlabel("settings file size (realistic files, sharedCameraInfo 98% of the way in)")
    ax.set_ylabel("time per read of the whole file (median)")
    reps = context.get("repetitions", 1)
    ax.set_title("Reading the settings file: time against size\n(nproc %s, commit %s, %s)" %
                 (context.get("nproc", "?"), context.get("commit", "not recorded"),
                  "median of %d repetitions" % reps if reps > 1 else "one repetition"),
                 fontsize=11)
    ax.grid(True, which="major", linestyle=":", linewidth=0.6)
    ax.legend(loc="lower right", fontsize=9)
    low, high = ax.get_ylim()
    ax.set_ylim(low, high * 2)
    # Why the floor steepens between 16 and 64 MiB (bench/README.md shows it).
    fig.text(0.01, 0.01, "Files in the page cache. The floor's buffer is the file's size: up to 32 MiB the timing "
             "loop reuses the freed heap buffer, above, glibc hands out\nfresh mmap pages each time, which the "
             "kernel faults in. The scanner and the library read through one 64 KiB buffer.",
             fontsize=7.5, color="0.35", va="bottom")
    fig.tight_layout(rect=(0, 0.04, 1, 1))
    fig.savefig(path)
    print("picture: " + path)


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--plot", metavar="PNG")
    parser.add_argument("--stripped-size", type=int, metavar="BYTES",
                        help="size of the release library after strip")
    parser.add_argument("bench_json")
    parser.add_argument("peak_rss_txt", nargs="?")
    args = parser.parse_args()
    context, t, errors = load_times(args.bench_json)
    peaks, peak_note = {}, None
    if args.peak_rss_txt:
        with open(args.peak_rss_txt) as f:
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
    regex_missing = regex_stop_note(context)

    # Scanner against the floor: reading the file is all any reader must pay.
    # Each pair was timed one row after the other in this run.
    timed = ("16MiB", "256MiB", "1GiB")
    for size in ("64KiB", "1MiB") + timed:
        target = ("<= 1.05x", 1.05) if size in timed else (None, None)
        pair("scanner (in-process read+scan) vs floor, realistic %s" % size,
             "scanner/realistic_" + size, "floor/realistic_" + size, *target)
    for size in ("64KiB", "1MiB") + timed:
        target = ("<= 1.05x", 1.05) if size in timed else (None, None)
        pair("registry (real library, sandbox) vs floor on /odm, realistic %s" % size,
             "registry/realistic_" + size, "floor_odm/realistic_" + size, *target,
             why_missing=device_missing)

    # Scanner against the regex reference.
    for size in ("64KiB", "1MiB"):
        target = (">= 30x faster", 30.0) if size == "1MiB" else (None, None)
        pair("scanner vs std::regex reference, read+match, realistic %s" % size,
             "scanner/realistic_" + size, "regex/realistic_" + size, *target, larger_is_better=True,
             why_missing=regex_missing)
        pair("  the same, text already in memory, realistic %s" % size,
             "match_scanner/realistic_" + size, "match_regex/realistic_" + size, larger_is_better=True,
             why_missing=regex_missing)
    for size in ("2MiB", "16MiB"):
        # zelt-bench gives std::regex one pass over each hostile file in a
        # child process; what became of it is in the context.
        outcome = context.get("regex_hostile_" + size, "no guarded pass in this run")
        tab.add("scanner vs std::regex reference, hostile %s" % size,
                fmt_time(t.get("scanner/hostile_" + size)), "-",
                "std::regex " + outcome.split(" after ")[0], "-", None)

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

    # Peak memory of whole processes: the registry built from an empty file,
    # from 16 MiB and from 1 GiB, beside one that reads the 16 MiB file whole
    # and one that reads nothing.
    def mib(kib):
        return "%.1f MiB" % (kib / 1024.0)

    def peak_row(what, a, b, target_text, holds_of, ratio=False):
        if a not in peaks or b not in peaks:
            missing = a if a not in peaks else b
            reason = peak_note or "no %s measurement in this run" % missing
            tab.add(what, "-", "-", "not run: " + reason, target_text or "-", "not run" if target_text else None)
            return
        a_kib, b_kib = peaks[a][0], peaks[b][0]
        text = "%.3fx" % (a_kib / float(b_kib)) if ratio else "%+.2f MiB" % ((a_kib - b_kib) / 1024.0)
        tab.add(what, mib(a_kib), mib(b_kib), text, target_text or "-",
                holds_of(a_kib, b_kib) if holds_of else None)

    peak_row("peak RSS: registry from 16MiB file vs floor process (reads it whole)",
             "registry_16MiB", "floor_16MiB", "<= 0.2x", lambda a, b: a <= 0.2 * b, ratio=True)
    peak_row("peak RSS: registry from 1GiB file vs from an empty file",
             "registry_1GiB", "registry_empty", "within 1 MiB", lambda a, b: abs(a - b) <= 1024)
    peak_row("  registry from 16MiB file vs from an empty file", "registry_16MiB", "registry_empty", None, None)
    peak_row("  registry from an empty file vs process reading nothing", "registry_empty", "base", None, None)
    peak_row("  floor process (16MiB file) vs process reading nothing", "floor_16MiB", "base", None, None)

    # Aggregate version.
    pair("getSharedModuleVersion vs entry point called directly, ORed",
         "version/getSharedModuleVersion", "version/direct_entry_point", "<= 2x", 2.0,
         why_missing=version_missing)

    # What the library costs the device's partition.
    if args.stripped_size is not None:
        limit = 32 * 1024
        tab.add("library size, stripped (release build)", "%.1f KiB" % (args.stripped_size / 1024.0),
                "32 KiB", "%.2fx" % (args.stripped_size / float(limit)), "<= 32 KiB",
                args.stripped_size <= limit)

    reps = context.get("repetitions", 1)
    print("zelt benchmarks: nproc %s (cores this run may use; %s online), commit %s; wall time per run, %s" %
          (context.get("nproc", "?"), context.get("cpus_online", "?"), context.get("commit", "not recorded"),
           "median of %d repetitions" % reps if reps > 1 else "one repetition"))
    for key in sorted(context):
        if key.startswith("input "):
            print("  %s: %s" % (key, context[key]))
    if device_missing:
        print("  library rows: " + device_missing)
    print()
    tab.show()
    print()
    print("targets: %d hold, %d fail, %d not run" % (tab.held, tab.failed, tab.not_run))

    sweep = sweep_points(context, t)
    print()
    show_sweep(context, sweep)
    if args.plot:
        plot_sweep(context, sweep, args.plot)


if __name__ == "__main__":
    main()
