#!/usr/bin/python3
"""zelt-settings-check beside `xmllint --noout` on the same files, in one run.

Usage: bench_check.py CHECKER XMLLINT WORKDIR [--quick] [--commit=COMMIT]

Generates the inputs with a fixed seed into WORKDIR (realistic resource files
from 64 KiB to 256 MiB; stress files: items-heavy and newlines, of 16 MiB and,
without --quick, 256 MiB; the two hostile entity files and a file of a
finding in every 15 bytes; and two sizes of each file that once took the
checker time that grew with the square of its size), runs each program on
each file in a fresh process and prints the median wall time and the peak
resident memory of each (from wait4), their ratios and the targets. 50 files
of about 400 KB are also checked in one process by each program.

The two programs run side by side: the checker, then xmllint, then the
checker again, PAIRS times (3 with --quick, 7 without; 5 for the 256 MiB
files), and a time ratio is the median of the ratios of each pair. Load on
the machine slows both runs of a pair alike, so the verdicts are the same on
a busy machine as on a quiet one, where medians taken apart were not.

Every run of the checker must exit 0 or 1 (2 or a signal fails the
benchmark), every xmllint run 0 except on the entity files. Exits 1 when a
target does not hold. The table's first line states the cores this process
may use and COMMIT (the checkout the checker was built from, as
scripts/bench-check passes it). While it runs, a progress line every 10 s
goes to stderr.

Targets: realistic files within 1.2x xmllint's time and at or under its
memory (below 100 KB 1.5x and 1.1x); stress files within 1.2x its time, their
memory shown beside xmllint's but held to the bound (the checker keeps the
file itself whole, as the library reads it, where xmllint's tree of a file
of newlines is about as large); every file at most 4 times its size plus
64 MiB. The entity files and the findings file are held to the bound alone
(xmllint --noout does not expand references in content, and reports
nothing). The files that once grew quadratic (an attribute of megabytes on
the element that holds thousands of items, each a finding that names it; a
look-alike tag with thousands of case-spelt name attributes) are measured at
two sizes, the larger four times the smaller: the checker's time may grow at
most 1.5 times as much as xmllint's does on the same files (a part of the
checker that grew with the square of the size would make it grow 4 times as
much again), and stays within 2x xmllint's.
"""
import os
import random
import statistics
import subprocess
import sys
import threading
import time

TIME_OUT = "/dev/null"
KIB = 1024
MIB = 1024 * KIB

WORDS = ["preview", "capture", "video", "hdr", "night", "portrait", "zoom", "flash", "focus",
         "stabil", "raw", "burst", "sensor", "lens", "aec", "awb", "af", "isp"]
ITEMS = ["PREVIEW_1080P", "VIDEO_4K_60", "HDR_ON", "ZSL", "NIGHT_MODE", "EIS", "OIS", "RAW10",
         "YUV_420_888", "JPEG", "FACE_DETECT", "AF_CONTINUOUS"]

ARRAY = ('    <string-array name = "sharedCameraInfo">\n        <item>REAR_MASTER</item>\n'
         '\t<item>REAR_TELE</item>\r\n    </string-array>\n')


def realistic(size, seed):
    """A resource file of about `size` bytes: strings, booleans, integers,
    arrays and comments, the sharedCameraInfo array 98% of the way in."""
    r = random.Random(seed)
    parts = ['<?xml version="1.0" encoding="utf-8"?>\n<!-- camera configuration overlay -->\n'
             '<resources xmlns:tools="http://schemas.android.com/tools">\n']
    total = len(parts[0])
    placed = False
    serial = 0
    while total < size - 20:
        if not placed and total >= size * 0.98:
            parts.append(ARRAY)
            total += len(ARRAY)
            placed = True
            continue
        serial += 1
        name = "config_camera_%s_%s_%06d" % (r.choice(WORDS), r.choice(WORDS), serial)
        k = r.randrange(7)
        if k == 0:
            s = '    <string name="%s">%s_%s</string>\n' % (name, r.choice(WORDS), r.choice(WORDS))
        elif k == 1:
            s = '    <bool name="%s">%s</bool>\n' % (name, r.choice(["true", "false"]))
        elif k == 2:
            s = '    <integer name="%s">%d</integer>\n' % (name, r.randrange(100000))
        elif k == 3:
            s = '    <integer-array name="%s">\n%s    </integer-array>\n' % (
                name, "".join("        <item>%d</item>\n" % r.randrange(4096) for _ in range(r.randrange(1, 6))))
        elif k == 4:
            s = '    <string-array name="%s" translatable="false">\n%s    </string-array>\n' % (
                name, "".join("        <item>%s</item>\n" % r.choice(ITEMS) for _ in range(r.randrange(1, 6))))
        elif k == 5:
            s = '    <!-- %s %s: tuned for %s -->\n' % (r.choice(WORDS), r.choice(WORDS), r.choice(WORDS))
        else:
            s = '    <dimen name="%s">%ddp</dimen>\n' % (name, r.randrange(512))
        parts.append(s)
        total += len(s)
    if not placed:
        parts.append(ARRAY)
    parts.append("</resources>\n")
    return "".join(parts)


def items_heavy(size):
    """One sharedCameraInfo array of about `size` bytes of items."""
    head = '<?xml version="1.0"?>\n<resources>\n<string-array name="sharedCameraInfo">\n'
    tail = "</string-array>\n</resources>\n"
    names = ["REAR_MASTER", "REAR_TELE", "REAR_ULTRAWIDE"]
    one = "".join("    <item>%s</item>\n" % n for n in names)
    return head + one * max(1, (size - len(head) - len(tail)) // len(one)) + tail


def dense_findings(size):
    """An array of items that name no camera: a finding in every 15 bytes."""
    head = '<?xml version="1.0"?>\n<resources>\n<string-array name="sharedCameraInfo">\n'
    tail = "</string-array>\n</resources>\n"
    return head + "<item>X</item>\n" * max(1, (size - len(head) - len(tail)) // 15) + tail


def newlines(size):
    """Almost only line ends (in texts of 1 MiB, under libxml2's limit for one
    text), then the array."""
    parts = ['<?xml version="1.0"?>\n<resources>\n']
    left = size - 200
    while left > 0:
        n = min(left, MIB)
        parts.append("\n" * n + "<b/>")
        left -= n + 4
    parts.append('\n<string-array name="sharedCameraInfo">\n<item>REAR_TELE</item>\n</string-array>\n</resources>\n')
    return "".join(parts)


def fixable_items(size, per_line):
    """An array --fix rewrites throughout: its name in single quotes, and
    every item's tags with a space in them, one item a line or all on one."""
    head = "<?xml version=\"1.0\"?>\n<resources>\n<string-array name='sharedCameraInfo'>\n"
    tail = "</string-array>\n</resources>\n"
    one = "<item >REAR_TELE</item >\n" if per_line else "<item >X</item >"
    return head + one * max(1, (size - len(head) - len(tail)) // len(one)) + tail


def fixable_attributes(size):
    """An array the library reads whose every item has an attribute: a
    finding and a rewrite in every 27 bytes."""
    head = '<?xml version="1.0"?>\n<resources>\n<string-array name="sharedCameraInfo">\n'
    tail = "</string-array>\n</resources>\n"
    one = '<item a="">REAR_TELE</item>'
    return head + one * max(1, (size - len(head) - len(tail)) // len(one)) + tail


def entity_nested():
    return ('<?xml version="1.0"?>\n<!DOCTYPE resources [\n<!ENTITY a "%s">\n<!ENTITY b "%s">\n]>\n'
            '<resources>\n<string-array name="sharedCameraInfo">\n%s</string-array>\n</resources>\n'
            % ("x" * 1000, "&a;" * 1000, "<item>&b;</item>\n" * 5000))


def entity_large():
    return ('<?xml version="1.0"?>\n<!DOCTYPE resources [\n<!ENTITY big "%s">\n]>\n<resources>\n'
            '  <string-array name="sharedCameraInfo">\n%s  </string-array>\n</resources>\n'
            % ("y" * 100000, "    <item>&big;</item>\n" * 4000))


def run(argv):
    """Wall time in seconds, peak RSS in bytes and exit status of one process.

    The process is started by GNU time, not forked from here: a child's peak
    RSS counts what it held before exec, and a fork of this interpreter holds
    the generated inputs."""
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M %x", "-o", TIME_OUT] + argv,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    with open(TIME_OUT) as f:
        fields = f.read().split()
    if proc.returncode != 0 and len(fields) < 2:
        return elapsed, 0, 128 + 9
    return elapsed, int(fields[-2]) * 1024, int(fields[-1])


class Progress:
    """A line on stderr every 10 s until stopped: how far the rows are."""

    def __init__(self):
        self.total = 0
        self.done = 0
        self.now = "writing the inputs"
        self.start = time.monotonic()
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.tick, daemon=True)
        self.thread.start()

    def tick(self):
        while not self.stopped.wait(10):
            done = "%d of %d files done, now " % (self.done, self.total) if self.total else ""
            print("bench-check: running, %d s: %s%s" % (time.monotonic() - self.start, done, self.now),
                  file=sys.stderr, flush=True)

    def stop(self):
        self.stopped.set()
        self.thread.join()


def measure(argv, reps, ok):
    times, peaks = [], []
    for _ in range(reps):
        t, m, code = run(argv)
        if code not in ok:
            sys.exit("bench-check: %s exited with %d" % (" ".join(argv[:3]), code))
        times.append(t)
        peaks.append(m)
    return statistics.median(times), statistics.median(peaks)


def run_ok(argv, ok):
    t, m, code = run(argv)
    if code not in ok:
        sys.exit("bench-check: %s exited with %d" % (" ".join(argv[:3]), code))
    return t, m


def measure_pair(checker_argv, xmllint_argv, pairs, xmllint_ok=(0,)):
    """Both programs side by side: checker, xmllint, checker, ... The ratio
    of each checker run to the xmllint run beside it, and their median; and
    each program's median time and peak memory."""
    ct, cm, xt, xm, ratios = [], [], [], [], []
    for _ in range(pairs):
        t1, m1 = run_ok(checker_argv, (0, 1))
        t2, m2 = run_ok(xmllint_argv, xmllint_ok)
        ct.append(t1)
        cm.append(m1)
        xt.append(t2)
        xm.append(m2)
        ratios.append(t1 / t2)
    return (statistics.median(ct), statistics.median(cm), statistics.median(xt), statistics.median(xm),
            statistics.median(ratios))


def big_attribute(attribute, items):
    """An element with an attribute of `attribute` bytes that holds `items`
    items the library takes after its block ran on: each an item-extra that
    names the element."""
    return ('<?xml version="1.0"?>\n<resources>\n<string-array name="sharedCameraInfo">\n</string-array >\n'
            '<x a="%s">%s</x>\n<string-array name="o"></string-array>\n</resources>\n'
            % ("v" * attribute, "<item>REAR_TELE</item>" * items))


def case_spelt_names(count):
    """One look-alike tag with `count` name attributes of every case, none
    of them the array's name: each read and compared."""
    variants = ["name", "Name", "NAME", "nAme", "naMe", "namE", "NaMe", "nAmE"]
    attributes = " ".join('xmlns:p%d="urn:%d" p%d:%s="someOtherValue%d"' % (i, i, i, variants[i % 8], i)
                          for i in range(count))
    return '<?xml version="1.0"?>\n<resources>\n<String-Array %s></String-Array>\n</resources>\n' % attributes


def fmt_time(s):
    return "%.1f ms" % (s * 1e3) if s < 1 else "%.2f s" % s


def fmt_mib(b):
    return "%.1f MiB" % (b / MIB)


def print_help():
    """The docstring as the help, its Usage line first as "usage: ..."."""
    lines = __doc__.strip("\n").splitlines()
    usage = next(i for i, line in enumerate(lines) if line.startswith("Usage: "))
    print("usage: scripts/" + lines[usage][len("Usage: "):] + "\n")
    rest = "\n".join(lines[:usage] + lines[usage + 1:])
    while "\n\n\n" in rest:
        rest = rest.replace("\n\n\n", "\n\n")
    print(rest.strip("\n"))


def main():
    if sys.argv[1:2] in (["-h"], ["--help"]):
        print_help()
        return 0
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    checker, xmllint, work = sys.argv[1:4]
    quick = "--quick" in sys.argv[4:]
    commit = next((a[len("--commit="):] for a in sys.argv[4:] if a.startswith("--commit=")), "not recorded")
    reps = 1 if quick else 5
    pairs = 3 if quick else 7
    os.makedirs(work, exist_ok=True)
    global TIME_OUT
    TIME_OUT = os.path.join(work, "time.out")

    progress = Progress()
    inputs = [("realistic 64 KiB", realistic(64 * KIB, 1), "small"),
              ("realistic 400 KB", realistic(400 * 1000, 2), "large"),
              ("realistic 1 MiB", realistic(1 * MIB, 3), "large"),
              ("realistic 16 MiB", realistic(16 * MIB, 4), "large"),
              ("items-heavy 16 MiB", items_heavy(16 * MIB), "stress"),
              ("newlines 16 MiB", newlines(16 * MIB), "stress")]
    if not quick:
        inputs += [("realistic 256 MiB", realistic(256 * MIB, 5), "large"),
                   ("items-heavy 256 MiB", items_heavy(256 * MIB), "stress"),
                   ("newlines 256 MiB", newlines(256 * MIB), "stress")]
    entities = [("entities nested (1,000 x 1,000 B in 5,000 items)", entity_nested()),
                ("entity of 100 KB in 4,000 items", entity_large()),
                ("a finding in every 15 bytes, 16 MiB", dense_findings(16 * MIB))]
    # Each at two sizes, the larger 4 times the smaller.
    growth = [("attribute of 2.25 MB on 3,000 items", big_attribute(9 * MIB // 4, 3000),
               "attribute of 9 MB on 12,000 items", big_attribute(9 * MIB, 12000)),
              ("look-alike, 800 case-spelt names", case_spelt_names(800),
               "look-alike, 3,200 case-spelt names", case_spelt_names(3200))]

    rows = []
    failed = 0

    def row(label, measured, against, target, holds):
        nonlocal failed
        rows.append((label, measured, against, target, holds))
        if holds == "NO":
            failed += 1

    paths = []
    for i, (name, text, _) in enumerate(inputs + [(n, t, "entity") for n, t in entities]):
        path = os.path.join(work, "input%02d.xml" % i)
        with open(path, "w", newline="") as f:
            f.write(text)
        paths.append(path)

    print("bench-check: release zelt-settings-check against xmllint --noout, side by side; time ratios the "
          "median of %d pairs of runs (5 for 256 MiB), one file per process; nproc %d, commit %s"
          % (pairs, len(os.sched_getaffinity(0)), commit))
    # The files one at a time, then the files at two sizes, then the 50
    # files in one process.
    progress.total = len(paths) + 2 * len(growth) + 1
    for done, ((name, _, klass), path) in enumerate(zip(inputs + [(n, t, "entity") for n, t in entities], paths)):
        progress.done, progress.now = done, name
        size = os.path.getsize(path)
        bound = 4 * size + 64 * MIB
        if klass == "entity":
            ct, cm = measure([checker, path], reps, (0, 1))
            row("%s (%s): peak memory" % (name, fmt_mib(size)), fmt_mib(cm), "-",
                "<= 4x file + 64 MiB (%s)" % fmt_mib(bound), "yes" if cm <= bound else "NO")
            row("  time", fmt_time(ct), "-", "-", "-")
            continue
        ct, cm, xt, xm, ratio = measure_pair([checker, path], [xmllint, "--noout", path],
                                             5 if size > 64 * MIB and not quick else pairs)
        tt, tm = (1.5, 1.1) if klass == "small" else (1.2, 1.0)
        row("%s: time" % name, fmt_time(ct), fmt_time(xt), "%.2fx <= %.1fx" % (ratio, tt),
            "yes" if ratio <= tt else "NO")
        if klass == "stress":
            row("%s: peak memory" % name, fmt_mib(cm), fmt_mib(xm), "%.2fx" % (cm / xm), "-")
        else:
            row("%s: peak memory" % name, fmt_mib(cm), fmt_mib(xm), "%.2fx <= %.1fx" % (cm / xm, tm),
                "yes" if cm / xm <= tm else "NO")
        row("  peak memory against 4x file + 64 MiB", fmt_mib(cm), fmt_mib(bound), "<= bound",
            "yes" if cm <= bound else "NO")
        os.remove(path) if size > 64 * MIB else None

    for small_name, small_text, large_name, large_text in growth:
        measured = []
        for name, text in ((small_name, small_text), (large_name, large_text)):
            progress.done += 1
            progress.now = name
            path = os.path.join(work, "growth.xml")
            with open(path, "w", newline="") as f:
                f.write(text)
            ct, cm, xt, xm, ratio = measure_pair([checker, path], [xmllint, "--noout", path], pairs)
            row("%s (%s): time" % (name, fmt_mib(len(text))), fmt_time(ct), fmt_time(xt),
                "%.2fx <= 2.0x" % ratio, "yes" if ratio <= 2.0 else "NO")
            measured.append((len(text), ct, xt))
        (small, c_small, x_small), (large, c_large, x_large) = measured
        grows = (c_large / c_small) / (x_large / x_small)
        row("  time for %.1fx the size" % (large / small), "%.1fx" % (c_large / c_small), "%.1fx" % (x_large / x_small),
            "%.2fx <= 1.5x" % grows, "yes" if grows <= 1.5 else "NO")

    # --fix: its peak against the same bound, and its time as the file grows.
    fixes = [("--fix, items one a line", lambda n: fixable_items(n, True)),
             ("--fix, items on one line", lambda n: fixable_items(n, False)),
             ("--fix, an attribute on every item", fixable_attributes)]
    progress.total += 2 * len(fixes)
    for name, make in fixes:
        measured = []
        for size in (4 * MIB, 16 * MIB):
            progress.done += 1
            progress.now = "%s, %s" % (name, fmt_mib(size))
            text = make(size)
            path = os.path.join(work, "fix.xml")
            with open(path, "w", newline="") as f:
                f.write(text)
            ct, cm, xt, xm, ratio = measure_pair([checker, "--fix", "--quiet", path], [xmllint, "--noout", path],
                                                 pairs)
            measured.append((len(text), ct, xt))
        bound = 4 * len(text) + 64 * MIB
        row("%s (%s): peak memory" % (name, fmt_mib(len(text))), fmt_mib(cm), fmt_mib(bound),
            "<= 4x file + 64 MiB", "yes" if cm <= bound else "NO")
        (small, c_small, x_small), (large, c_large, x_large) = measured
        grows = (c_large / c_small) / (x_large / x_small)
        row("  time (%s) for %.1fx the size" % (fmt_time(c_large), large / small), "%.1fx" % (c_large / c_small),
            "%.1fx" % (x_large / x_small), "%.2fx <= 1.5x" % grows, "yes" if grows <= 1.5 else "NO")

    progress.done, progress.now = progress.total - 1, "50 files of 400 KB in one process"
    many = []
    text = realistic(400 * 1000, 2)
    for i in range(50):
        p = os.path.join(work, "many%02d.xml" % i)
        with open(p, "w", newline="") as f:
            f.write(text.replace("_000001", "_%06d" % (i + 1), 1))
        many.append(p)
    ct, cm, xt, xm, ratio = measure_pair([checker] + many, [xmllint, "--noout"] + many, pairs)
    row("50 files of 400 KB in one process: time", fmt_time(ct), fmt_time(xt), "%.2fx <= 1.2x" % ratio,
        "yes" if ratio <= 1.2 else "NO")
    row("50 files of 400 KB in one process: peak memory", fmt_mib(cm), fmt_mib(xm), "%.2fx" % (cm / xm), "-")

    progress.stop()
    w = [max(len(r[i]) for r in rows + [("comparison", "checker", "xmllint", "ratio / target", "holds")])
         for i in range(5)]
    head = ("comparison", "checker", "xmllint", "ratio / target", "holds")
    print("  ".join(h.ljust(w[i]) for i, h in enumerate(head)))
    print("-" * (sum(w) + 8))
    for r in rows:
        print("  ".join(c.ljust(w[i]) for i, c in enumerate(r)))
    held = sum(1 for r in rows if r[4] == "yes")
    print("targets: %d hold, %d fail" % (held, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
