#!/usr/bin/python3
"""The checker over XML nobody here wrote, with the array spliced in.

Usage: settings_differential.py CHECKER WORKDIR FILE...

Each FILE that xmllint accepts and that is in an ASCII-compatible encoding
gets the sharedCameraInfo array spliced into it in several ways, every other
byte as it was: as the root element's first child, as its last, before the
root's child nearest the middle of the file, inside that child, with an item
that names no camera, and behind a commented-out copy. Every spliced file is
checked (--json), and the library's reading in each report (made by the
library's own scanner) is judged against the XML as written, read here by
expat with names as written (no namespace processing), not by the checker:

  silent pass  the library's reading and the XML reading differ (array found
               or not, or the items), or an item names no camera, and there
               is no finding;
  false alarm  they agree, every item is known, the splice put no array in a
               comment, and there is a finding.

Prints the counts, each silent pass and false alarm (file, splice, findings),
and exits 1 when either count is not zero or a run fails.
"""
import json
import os
import subprocess
import sys
import xml.parsers.expat

ARRAY = (b'<string-array name="sharedCameraInfo">\n<item>REAR_MASTER</item>\n'
         b'<item>REAR_TELE</item>\n</string-array>')
UNKNOWN = (b'<string-array name="sharedCameraInfo">\n<item>REAR_TELEE</item>\n'
           b'<item>REAR_MASTER</item>\n</string-array>')
COMMENTED = b"<!-- was: " + ARRAY.replace(b"REAR_TELE", b"REAR_ULTRAWIDE") + b" -->\n" + ARRAY


def structure(data):
    """Byte offsets: the root's first child (or its end tag), the root's end
    tag, the root child nearest the middle and the end of its start tag
    (None when it has no content)."""
    p = xml.parsers.expat.ParserCreate()
    depth = [0]
    root_children = []  # (start, end of start tag or None)
    ends = {}
    marks = {}

    def start(name, attrs):
        at = p.CurrentByteIndex
        if depth[0] == 1:
            root_children.append([at, None])
            marks["child"] = len(root_children) - 1
        depth[0] += 1

    def end(name):
        depth[0] -= 1
        at = p.CurrentByteIndex
        if depth[0] == 0:
            marks["root_end"] = at
        elif depth[0] == 1:
            child = root_children[-1]
            # An end tag of its own (not "/>"): content goes after the start tag.
            if data[at:at + 2] == b"</":
                gt = data.index(b">", child[0])
                child[1] = gt + 1 if gt < at else None

    p.StartElementHandler = start
    p.EndElementHandler = end
    p.Parse(data, True)
    if "root_end" not in marks or data[marks["root_end"]:marks["root_end"] + 2] != b"</":
        return None
    first = root_children[0][0] if root_children else marks["root_end"]
    middle = None
    if root_children:
        middle = min(root_children, key=lambda c: abs(c[0] - len(data) // 2))
    return first, marks["root_end"], middle


def splices(data):
    s = structure(data)
    if s is None:
        return
    first, root_end, middle = s
    yield "first-child", data[:first] + ARRAY + b"\n" + data[first:], False
    yield "last-child", data[:root_end] + ARRAY + b"\n" + data[root_end:], False
    yield "unknown-item", data[:root_end] + UNKNOWN + b"\n" + data[root_end:], False
    yield "behind-a-comment", data[:root_end] + COMMENTED + b"\n" + data[root_end:], True
    if middle is not None:
        at, inner = middle
        yield "middle-child", data[:at] + ARRAY + b"\n" + data[at:], False
        if inner is not None:
            yield "nested", data[:inner] + ARRAY + data[inner:], False


def xml_items(data):
    """The array as an XML reader that judges names as written (no namespace
    processing) and resource tools take it, independently of the checker:
    the first string-array named sharedCameraInfo that is a child of the root
    element, and the trimmed, non-empty text of
    each of its item children; None when there is no such array."""
    p = xml.parsers.expat.ParserCreate()
    state = {"array": None, "depth": 0, "item": None, "items": [], "done": False}

    def start(name, attrs):
        state["depth"] += 1
        if state["done"]:
            return
        if state["array"] is None:
            # Resource tools take only children of the root element.
            if (name == "string-array" and attrs.get("name") == "sharedCameraInfo" and
                    state["depth"] == 2):
                state["array"] = state["depth"]
        elif state["item"] is None and state["depth"] == state["array"] + 1 and name == "item":
            state["item"] = []

    def end(name):
        if not state["done"] and state["array"] is not None:
            if state["item"] is not None and state["depth"] == state["array"] + 1:
                text = "".join(state["item"]).strip(" \t\r\n")
                if text:
                    state["items"].append(text)
                state["item"] = None
            elif state["depth"] == state["array"]:
                state["done"] = True
        state["depth"] -= 1

    def chars(text):
        if state["item"] is not None:
            state["item"].append(text)

    p.StartElementHandler = start
    p.EndElementHandler = end
    p.CharacterDataHandler = chars
    p.Parse(data, True)
    return state["items"] if state["array"] is not None else None


def ascii_compatible(data):
    if data[:2] in (b"\xff\xfe", b"\xfe\xff") or b"\x00" in data[:200]:
        return False
    head = data[:200].lower()
    return b"utf-16" not in head and b"ebcdic" not in head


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
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    checker, work = sys.argv[1], sys.argv[2]
    files = sys.argv[3:]
    os.makedirs(work, exist_ok=True)
    cases = []
    skipped = 0
    for f in files:
        with open(f, "rb") as fh:
            data = fh.read()
        if not ascii_compatible(data) or subprocess.run(
                ["xmllint", "--noout", "--nonet", f], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL).returncode != 0:
            skipped += 1
            continue
        try:
            made = list(splices(data))
        except xml.parsers.expat.ExpatError:
            skipped += 1
            continue
        for kind, spliced, commented in made:
            path = os.path.join(work, "%05d-%s.xml" % (len(cases), kind))
            with open(path, "wb") as out:
                out.write(spliced)
            cases.append((f, kind, commented, path, xml_items(spliced)))

    silent, alarms, failures = [], [], []
    batch = 200
    for i in range(0, len(cases), batch):
        chunk = cases[i:i + batch]
        run = subprocess.run([checker, "--json"] + [c[3] for c in chunk], capture_output=True)
        if run.returncode not in (0, 1):
            failures.append("exit %d on %s: %s" % (run.returncode, chunk[0][3], run.stderr[:300]))
            continue
        reports = [json.loads(l) for l in run.stdout.decode("utf-8").splitlines() if l]
        by_file = {r["file"]: r for r in reports}
        for source, kind, commented, path, truth in chunk:
            r = by_file.get(path)
            if r is None:
                failures.append("no report for %s" % path)
                continue
            lib = r["library"]
            # The library's reading (the library's own scanner) against the
            # XML as written, read here without the checker's XML side.
            lib_items = [i["text"] for i in lib["items"]] if lib["found"] else None
            differ = lib_items != truth
            unknown = any(i["type"] is None for i in lib["items"])
            kinds = [f["kind"] for f in r["findings"]]
            if (differ or unknown) and not kinds:
                silent.append((source, kind, "differ" if differ else "unknown item"))
            elif not differ and not unknown and not commented and kinds:
                alarms.append((source, kind, ", ".join(
                    "%s %d:%d %s" % (f["kind"], f["line"], f["column"], f["message"][:160]) for f in r["findings"])))

    print("settings-differential: %d source files (%d skipped: not accepted by xmllint, or not "
          "ASCII-compatible), %d spliced files checked" % (len(files) - skipped, skipped, len(cases)))
    by_kind = {}
    for _, k, _, _, _ in cases:
        by_kind[k] = by_kind.get(k, 0) + 1
    print("  splices: " + ", ".join("%s %d" % kv for kv in sorted(by_kind.items())))
    for s in silent:
        print("  silent pass: %s [%s]: %s" % s)
    for a in alarms:
        print("  false alarm: %s [%s]: %s" % a)
    for f in failures:
        print("  failure: %s" % f)
    print("silent passes %d, false alarms %d, failed runs %d" % (len(silent), len(alarms), len(failures)))
    return 0 if not silent and not alarms and not failures else 1


if __name__ == "__main__":
    sys.exit(main())
