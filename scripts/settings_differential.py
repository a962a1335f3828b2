#!/usr/bin/python3
"""The checker over XML nobody here wrote, with the array spliced in.

Usage: settings_differential.py [--compare OLD_CHECKER [--diffs OUT]] [--fixtures DIR] CHECKER WORKDIR FILE...

Each FILE that xmllint accepts and that is in an ASCII-compatible encoding
gets the sharedCameraInfo array spliced into it in several ways, every other
byte as it was: as the root element's first child, as its last, before the
root's child nearest the middle of the file, inside that child, with an item
that names no camera, behind a commented-out copy, with its closing tag
misspelt (first and last, so that the library's block never closes or runs
on to a later array), followed by an item outside it, in two forms that
--fix rewrites (single quotes around the name; another attribute, spaces in
the tags, an item's attribute and a reference), and through the DTD's
internal subset (added to the file's DOCTYPE, or a DOCTYPE added): an item
that an entity brings, a whole array that one brings (its text in a form the
library does not take, and in the one it does: the library then reads the
declaration), an entity with an element inside an item, and the array's
name as an <!ATTLIST> default. Every spliced file
is checked (--json), and each report is judged twice, by readings made here
and not by the checker:

  misread      the report's library reading (found, the array's and each
               item's line and column, the item texts, their types and the
               registry's types) is not the library's: the settings format's
               two regular expressions, applied here with Python's re;
  silent pass  the library's reading and the XML as written (read here by
               expat with names as written, no namespace processing,
               internal entities expanded and the internal subset's
               attribute defaults applied, nothing read from outside) differ
               (array found or not, or the items), an item names no camera,
               or an item stands outside any array, and there is no finding;
  false alarm  they agree, every item is known, the splice put no array in a
               comment or an entity's declaration and broke no XML, and
               there is a finding.

Then --fix runs on every spliced file, and its rule is judged here: the
diff (applied by patch) and the SARIF fixes (applied here) make the same
file, so no byte outside the fixes' regions changed; expat reads the same
array and items in the file fixed, and as many elements, comments and
instructions (those entities bring too); it has fewer findings, and with none left
the library's expressions read what expat reads; a second --fix changes
nothing. The counts: files fixed, findings left in them, rule failures.

--compare OLD_CHECKER also runs OLD_CHECKER beside CHECKER on every spliced
file and on every DIR/*.xml of --fixtures, each file alone and the fixtures
in one run, in five forms: text, --json, --sarif - (the SARIF log on stdout),
--fix (the diff on stdout, its notes on stderr) and fix-sarif (--fix's SARIF
log with its fixes, written to a file, in place of stdout). It names each file whose
stdout, stderr or exit status differs in a form, with the forms ("FILE: text,
sarif differ") and where each first differs, and counts in each form the
files (the fixtures' one run counted as one) that changed: the way to show
that a change to the checker's code changed no output, or only the output it
meant to. --diffs OUT (a folder that is missing or empty) also writes each
difference in full, a unified diff of the old and the new run (JSON
indented) in OUT/PATH.FORM.diff, PATH the file's path below the compared
files' common folder. The runs share a pool of ZELT_JOBS processes (default:
one per core). A changed output is not a failure.

Prints the counts, each misread, silent pass, false alarm and fix rule
failure (file, splice, what), and exits 1 when any count is not zero or a run
fails.
"""
import base64
import concurrent.futures
import difflib
import itertools
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import xml.parsers.expat

ARRAY = (b'<string-array name="sharedCameraInfo">\n<item>REAR_MASTER</item>\n'
         b'<item>REAR_TELE</item>\n</string-array>')
UNKNOWN = (b'<string-array name="sharedCameraInfo">\n<item>REAR_TELEE</item>\n'
           b'<item>REAR_MASTER</item>\n</string-array>')
COMMENTED = b"<!-- was: " + ARRAY.replace(b"REAR_TELE", b"REAR_ULTRAWIDE") + b" -->\n" + ARRAY
UNCLOSED = ARRAY.replace(b"</string-array>", b"</string-aray>")
OUTSIDE = ARRAY + b"\n<item>REAR_ULTRAWIDE</item>"
# What --fix rewrites: single quotes around the name; another attribute, a
# space in an item's tags, an item's attribute, a reference and a space in
# the array's closing tag.
QUOTED = ARRAY.replace(b'"sharedCameraInfo"', b"'sharedCameraInfo'")
TAGS = (b'<string-array name="sharedCameraInfo" translatable="false">\n<item >REAR_MASTER</item >\n'
        b'<item a="1">REAR&#95;TELE</item>\n</string-array >')
# Through the internal subset: (declarations, the array as written in the
# body). An item an entity brings; the whole array an entity brings, in a
# form the library does not take (single quotes) and in the one it does;
# an entity with an element inside an item; the name as a default.
FROM_DTD = {
    "item-from-entity": (b'<!ENTITY zeltTele "<item>REAR_TELE</item>">',
                         b'<string-array name="sharedCameraInfo">\n&zeltTele;\n<item>REAR_MASTER</item>\n'
                         b'</string-array>'),
    "array-from-entity": (b"<!ENTITY zeltArray \"<string-array name='sharedCameraInfo'>\n<item>REAR_MASTER</item>\n"
                          b"<item>REAR_TELE</item>\n</string-array>\">", b"&zeltArray;"),
    "array-in-declaration": (b"<!ENTITY zeltArray '" + ARRAY + b"'>", b"&zeltArray;"),
    "markup-in-item": (b'<!ENTITY zeltBold "<b>REAR_TELE</b>">',
                       b'<string-array name="sharedCameraInfo">\n<item>&zeltBold;</item>\n'
                       b'<item>REAR_MASTER</item>\n</string-array>'),
    "name-from-dtd": (b'<!ATTLIST string-array name CDATA "sharedCameraInfo">',
                      b"<string-array>\n<item>REAR_MASTER</item>\n<item>REAR_TELE</item>\n</string-array>"),
}

# What the library reads, written as the settings format defines it: the
# first match of the block expression, every item match in its body, each
# item trimmed of space, tab, LF and CR and kept when not empty. In a bytes
# pattern \s is the same six bytes as the format's (space, \t \n \v \f \r).
BLOCK = re.compile(rb'<string-array\s+name\s*=\s*"sharedCameraInfo"\s*>([\s\S]*?)</string-array>')
ITEM = re.compile(rb'<item>\s*([^<]+)\s*</item>')
TYPES = {"REAR_MASTER": 0, "REAR_ULTRAWIDE": 2, "REAR_TELE": 3}


def as_reported(raw):
    """Bytes as the report's JSON strings carry them: valid UTF-8 as it is,
    every other byte as the character of its value."""
    text = raw.decode("utf-8", "surrogateescape")
    return "".join(chr(ord(c) - 0xDC00) if 0xDC80 <= ord(c) <= 0xDCFF else c for c in text)


def position(data, at):
    """1-based line and byte column of offset `at`; CR, LF and CR LF each end
    a line."""
    before = data[:at]
    line = 1 + before.count(b"\n") + before.count(b"\r") - before.count(b"\r\n")
    start = max(before.rfind(b"\n"), before.rfind(b"\r")) + 1
    return line, at - start + 1


def library_reading(data):
    """The library's reading as the report states it, or None (no array)."""
    block = BLOCK.search(data)
    if block is None:
        return None
    items = []
    for m in ITEM.finditer(data, block.start(1), block.end(1)):
        text = m.group(1).strip(b" \t\n\r")
        if text:
            t = as_reported(text)
            items.append((t, position(data, m.start())) + (TYPES.get(t),))
    return {"at": position(data, block.start()), "items": items,
            "types": [i[2] for i in items if i[2] is not None]}


def reported_library(r):
    lib = r["library"]
    if not lib["found"]:
        return None if not lib["items"] and not lib["types"] else {"items": lib["items"], "types": lib["types"]}
    return {"at": (lib["line"], lib["column"]),
            "items": [(i["text"], (i["line"], i["column"]), i["type"]) for i in lib["items"]],
            "types": lib["types"]}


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


def doctype(data):
    """Where declarations go in data's internal subset: (offset, text before
    them, text after them), the internal subset or the whole DOCTYPE made
    when there is none."""
    p = xml.parsers.expat.ParserCreate()
    found = {}

    def start_doctype(name, system_id, public_id, internal):
        found.setdefault("doctype", p.CurrentByteIndex)

    def start(name, attrs):
        found.setdefault("root", (p.CurrentByteIndex, name))

    p.StartDoctypeDeclHandler = start_doctype
    p.StartElementHandler = start
    p.Parse(data, True)
    if "doctype" not in found:
        at, name = found["root"]
        return at, b"<!DOCTYPE " + name.encode("utf-8") + b" [\n", b"\n]>\n"
    # The DOCTYPE's '[' or its '>', outside quoted identifiers.
    quote = None
    for i in range(found["doctype"], len(data)):
        c = data[i:i + 1]
        if quote is not None:
            quote = None if c == quote else quote
        elif c in (b'"', b"'"):
            quote = c
        elif c == b"[":
            return i + 1, b"\n", b"\n"
        elif c == b">":
            return i, b" [\n", b"\n]"
    return None


def splices(data):
    s = structure(data)
    if s is None:
        return
    first, root_end, middle = s
    dtd = doctype(data)
    if dtd is not None and dtd[0] <= first:
        at, before, after = dtd
        for kind, (declarations, body) in sorted(FROM_DTD.items()):
            yield (kind, data[:at] + before + declarations + after + data[at:first] + body + b"\n" + data[first:],
                   kind == "array-in-declaration")
    yield "first-child", data[:first] + ARRAY + b"\n" + data[first:], False
    yield "last-child", data[:root_end] + ARRAY + b"\n" + data[root_end:], False
    yield "unknown-item", data[:root_end] + UNKNOWN + b"\n" + data[root_end:], False
    yield "behind-a-comment", data[:root_end] + COMMENTED + b"\n" + data[root_end:], True
    yield "unclosed-first", data[:first] + UNCLOSED + b"\n" + data[first:], False
    yield "unclosed-last", data[:root_end] + UNCLOSED + b"\n" + data[root_end:], False
    yield "item-outside", data[:root_end] + OUTSIDE + b"\n" + data[root_end:], False
    yield "fixable-quotes", data[:first] + QUOTED + b"\n" + data[first:], False
    yield "fixable-tags", data[:root_end] + TAGS + b"\n" + data[root_end:], False
    if middle is not None:
        at, inner = middle
        yield "middle-child", data[:at] + ARRAY + b"\n" + data[at:], False
        if inner is not None:
            yield "nested", data[:inner] + ARRAY + data[inner:], False


HOLDERS = ("string-array", "integer-array", "array", "plurals", "style")


def xml_items(data):
    """The array as an XML reader that judges names as written (no namespace
    processing) and resource tools take it, independently of the checker:
    the first string-array named sharedCameraInfo that is a child of the root
    element, and the trimmed, non-empty text of each of its item children
    (None when there is no such array); and whether an item without
    attributes stands outside every array, plurals and style. "broken" when
    the file is not well-formed."""
    p = xml.parsers.expat.ParserCreate()
    state = {"array": None, "depth": 0, "item": None, "items": [], "done": False, "stray": False}
    parents = []

    def start(name, attrs):
        if name == "item" and not attrs and (not parents or parents[-1] not in HOLDERS):
            state["stray"] = True
        parents.append(name)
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
        parents.pop()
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
    try:
        p.Parse(data, True)
    except xml.parsers.expat.ExpatError:
        return "broken", False
    return (state["items"] if state["array"] is not None else None), state["stray"]


def markup(data):
    """How many elements, comments and processing instructions the XML's
    reading holds (expat, entities expanded): what a fix must keep."""
    p = xml.parsers.expat.ParserCreate()
    counts = [0, 0, 0]

    def count(k):
        def handler(*_):
            counts[k] += 1
        return handler

    p.StartElementHandler = count(0)
    p.CommentHandler = count(1)
    p.ProcessingInstructionHandler = count(2)
    try:
        p.Parse(data, True)
    except xml.parsers.expat.ExpatError:
        return None
    return counts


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


# The forms of output that --compare compares: the text form, --json,
# the SARIF log on stdout, and --fix (the diff on stdout, its notes on
# stderr). Each is a run of its own, and every run's stdout, stderr and exit
# status are compared byte for byte: both checkers run in this process's
# folder on the same file names, so the SARIF log's folder (its
# originalUriBaseIds) and the files' URIs come out alike and nothing is
# masked.
#
# A fifth, fix-sarif, is --fix's SARIF log with its fixes: written to a file
# of its own (--fix's stdout is the diff, which the fix form compares), whose
# bytes stand in for stdout here.
LOG = "{log}"
FORMS = (("text", []), ("json", ["--json"]), ("sarif", ["--sarif", "-"]), ("fix", ["--fix"]),
         ("fix-sarif", ["--fix", "--sarif", LOG]))
STREAMS = ((1, "stdout"), (2, "stderr"))


def run_form(checker, args, paths):
    if LOG not in args:
        run = subprocess.run([checker] + args + paths, capture_output=True)
        return run.returncode, run.stdout, run.stderr
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "fix.sarif")
        run = subprocess.run([checker] + [log if a == LOG else a for a in args] + paths, capture_output=True)
        try:
            with open(log, "rb") as fh:
                written = fh.read()
        except OSError:
            written = b""
        return run.returncode, written, run.stderr


def first_change(a, b):
    """Where the bytes a and b first differ, for the log: the line, and each
    side's line from a little before the first byte that differs."""
    la, lb = a.splitlines(), b.splitlines()
    n = next((k for k in range(max(len(la), len(lb))) if la[k:k + 1] != lb[k:k + 1]), None)
    if n is None:
        return "only the line ends differ", []
    x, y = la[n] if n < len(la) else None, lb[n] if n < len(lb) else None
    at = 0
    if x is not None and y is not None:
        at = next((k for k in range(min(len(x), len(y))) if x[k] != y[k]), min(len(x), len(y)))
    start = max(0, at - 80)

    def excerpt(line):
        if line is None:
            return "(none)"
        return ("..." if start else "") + line[start:start + 240].decode("utf-8", "backslashreplace")
    return "line %d, byte %d" % (n + 1, at + 1), [excerpt(x), excerpt(y)]


def reindented(form, data):
    """The JSON forms' output with the JSON indented, for a diff a reader can
    follow (a SARIF log is one line); None where it does not parse."""
    if form not in ("json", "sarif", "fix-sarif"):
        return None
    try:
        docs = [json.loads(data)] if form != "json" else [json.loads(l) for l in data.splitlines()]
    except ValueError:
        return None
    return b"".join(json.dumps(d, indent=1).encode("ascii") + b"\n" for d in docs)


def write_review(out, label, form, before, after):
    """The full difference of one form's two runs, to the file out: the exit
    statuses, then a unified diff of each stream that differs (JSON indented,
    unless only the indented forms would hide the difference)."""
    text = [b"%s, %s: exit status %d -> %d\n" % (label.encode("utf-8", "surrogateescape"), form.encode(),
                                                   before[0], after[0])]
    for i, stream in STREAMS:
        a, b = before[i], after[i]
        if a == b:
            continue
        ra, rb = reindented(form, a), reindented(form, b)
        if ra is not None and rb is not None and ra != rb:
            a, b, how = ra, rb, b" (JSON indented)"
        else:
            how = b""
        lines = list(difflib.diff_bytes(difflib.unified_diff, a.splitlines(), b.splitlines(),
                                        b"old/" + stream.encode() + how, b"new/" + stream.encode() + how,
                                        lineterm=b""))
        text += [l + b"\n" for l in lines] or [b"%s: only the line ends differ\n" % stream.encode()]
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "wb") as fh:
        fh.write(b"".join(text))


def compare_forms(old, new, label, paths, review):
    """The two checkers on paths in each form: for every form whose runs
    differ, (form, old exit, new exit, [(stream, where, excerpts)]), its full
    difference written to review + "." + form + ".diff" when review is not
    None."""
    changed = []
    for form, args in FORMS:
        before, after = run_form(old, args, paths), run_form(new, args, paths)
        if before == after:
            continue
        streams = [(stream,) + first_change(before[i], after[i]) for i, stream in STREAMS if before[i] != after[i]]
        changed.append((form, before[0], after[0], streams))
        if review is not None:
            write_review(review + "." + form + ".diff", label, form, before, after)
    return label, changed


def compare_outputs(old, new, entries, diffs):
    """compare_forms on every (label, paths, name) of entries, in a pool of
    ZELT_JOBS processes (or one per core). The full differences go to the
    folder diffs (None: nowhere), one file per entry and form, named by the
    entry's name as a path below the names' common folder."""
    names = [os.path.abspath(e[2]) for e in entries]
    root = os.path.commonpath(names) if names else "/"
    if root in names:
        root = os.path.dirname(root)
    reviews = [None if diffs is None else os.path.join(diffs, os.path.relpath(n, root)) for n in names]
    jobs = int(os.environ.get("ZELT_JOBS") or 0) or os.cpu_count() or 1
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs) as pool:
        return list(pool.map(compare_forms, itertools.repeat(old), itertools.repeat(new),
                             [e[0] for e in entries], [e[1] for e in entries], reviews, chunksize=4))


def sarif_fixed(data, log):
    """The file's bytes with the SARIF log's fixes applied (each replacement
    once), or an error: replacements out of order, overlapping or past the
    end."""
    reps = {}
    for result in log["runs"][0]["results"]:
        for fx in result.get("fixes", []):
            for change in fx["artifactChanges"]:
                for rep in change["replacements"]:
                    region = rep["deletedRegion"]
                    inserted = rep["insertedContent"]
                    # One form: text (UTF-8) or the very bytes in base64.
                    if sorted(inserted) not in (["text"], ["binary"]):
                        return None, "a replacement carries %s, not one of text and binary" % sorted(inserted)
                    content = (inserted["text"].encode("utf-8") if "text" in inserted
                               else base64.b64decode(inserted["binary"]))
                    reps[region["byteOffset"]] = (region["byteLength"], content)
    out, at = b"", 0
    for offset in sorted(reps):
        length, inserted = reps[offset]
        if offset < at or offset + length > len(data):
            return None, "replacements overlap or pass the end"
        out += data[at:offset] + inserted
        at = offset + length
    return out + data[at:], None


def fix_rule(checker, work, path, data, report):
    """--fix on one file, and the rule it must keep, judged here: the diff
    (applied by patch) and the SARIF fixes (applied here) make the same
    file, so no byte outside the fixes' regions changed; the XML as read
    here by expat says the same; the fixed file's check has fewer findings
    and, with none left, the library reads what the XML says; a second --fix
    changes nothing. Returns (fixed, findings left, failure or None)."""
    sarif = path + ".sarif"
    run = subprocess.run([checker, "--fix", "--quiet", "--sarif", sarif, path], capture_output=True)
    if run.returncode not in (0, 1):
        return False, 0, "--fix exit %d: %s" % (run.returncode, run.stderr[:300])
    with open(sarif, "rb") as fh:
        log = json.loads(fh.read().decode("utf-8"))
    os.unlink(sarif)
    if not run.stdout:
        if any("fixes" in r for r in log["runs"][0]["results"]):
            return False, 0, "fixes in the SARIF log without a diff"
        return False, len(report["findings"]) + report["findingsNotKept"], None
    fixed, why = sarif_fixed(data, log)
    if why is not None:
        return True, 0, why
    patched = path + ".patched"
    applied = subprocess.run(["patch", "--quiet", "-o", patched, path], input=run.stdout, capture_output=True)
    if applied.returncode != 0:
        return True, 0, "patch does not take the diff: %s" % applied.stdout[:300]
    with open(patched, "rb") as fh:
        by_patch = fh.read()
    if by_patch != fixed:
        return True, 0, "the diff and the SARIF fixes make different files"
    if xml_items(fixed) != xml_items(data):
        return True, 0, "the XML's reading changed: %s -> %s" % (str(xml_items(data))[:200], str(xml_items(fixed))[:200])
    if markup(fixed) != markup(data):
        return True, 0, "the fix dropped an element, comment or instruction: %s -> %s" % (markup(data), markup(fixed))
    again = subprocess.run([checker, "--json", patched], capture_output=True)
    after = json.loads(again.stdout.decode("utf-8").splitlines()[0])
    left = len(after["findings"]) + after["findingsNotKept"]
    if left >= len(report["findings"]) + report["findingsNotKept"]:
        return True, left, "no fewer findings"
    if left == 0:
        # Read here: the library's regular expressions, the XML by expat.
        lib = library_reading(fixed)
        lib_items = [i[0] for i in lib["items"]] if lib else None
        if not after["agree"] or lib_items != xml_items(fixed)[0]:
            return True, left, "no finding left, but the readings differ"
    second = subprocess.run([checker, "--fix", "--quiet", patched], capture_output=True)
    os.unlink(patched)
    if second.stdout:
        return True, left, "a second --fix rewrites it again"
    return True, left, None


def main():
    if sys.argv[1:2] in (["-h"], ["--help"]):
        print_help()
        return 0
    args = sys.argv[1:]
    old = fixtures = diffs = None
    while args and args[0].startswith("--"):
        if args[0] == "--compare" and len(args) > 1:
            old, args = args[1], args[2:]
        elif args[0] == "--fixtures" and len(args) > 1:
            fixtures, args = args[1], args[2:]
        elif args[0] == "--diffs" and len(args) > 1:
            diffs, args = args[1], args[2:]
        else:
            print(__doc__.strip(), file=sys.stderr)
            return 2
    if len(args) < 2 or (diffs is not None and old is None):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if old is not None and not os.access(old, os.X_OK):
        print("settings_differential.py: --compare %s: not an executable file" % old, file=sys.stderr)
        return 2
    if diffs is not None:
        # A folder of earlier differences would mix with these.
        if os.path.isdir(diffs) and os.listdir(diffs):
            print("settings_differential.py: --diffs %s: not empty" % diffs, file=sys.stderr)
            return 2
        os.makedirs(diffs, exist_ok=True)
    checker, work = args[0], args[1]
    files = args[2:]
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
            truth, stray = xml_items(spliced)
            cases.append((f, kind, commented, path, truth, stray, library_reading(spliced)))

    misread, silent, alarms, failures = [], [], [], []
    batch = 200
    for i in range(0, len(cases), batch):
        chunk = cases[i:i + batch]
        run = subprocess.run([checker, "--json"] + [c[3] for c in chunk], capture_output=True)
        if run.returncode not in (0, 1):
            failures.append("exit %d on %s: %s" % (run.returncode, chunk[0][3], run.stderr[:300]))
            continue
        reports = [json.loads(l) for l in run.stdout.decode("utf-8").splitlines() if l]
        by_file = {r["file"]: r for r in reports}
        for source, kind, commented, path, truth, stray, library in chunk:
            r = by_file.get(path)
            if r is None:
                failures.append("no report for %s" % path)
                continue
            lib = r["library"]
            reported = reported_library(r)
            if reported != library:
                misread.append((source, kind, "report %s, library %s" % (str(reported)[:200], str(library)[:200])))
            kinds = [f["kind"] for f in r["findings"]]
            if truth == "broken":
                # Not well-formed: a finding must say so; there is no XML
                # reading to agree with.
                if not kinds:
                    silent.append((source, kind, "not well-formed"))
                continue
            # The library's reading (the library's own scanner) against the
            # XML as written, read here without the checker's XML side.
            lib_items = [i["text"] for i in lib["items"]] if lib["found"] else None
            differ = lib_items != truth
            unknown = any(i["type"] is None for i in lib["items"])
            if (differ or unknown or stray) and not kinds:
                silent.append((source, kind, "differ" if differ else "unknown item" if unknown else "stray item"))
            elif not differ and not unknown and not stray and not commented and kinds:
                alarms.append((source, kind, ", ".join(
                    "%s %d:%d %s" % (f["kind"], f["line"], f["column"], f["message"][:160]) for f in r["findings"])))

    # --fix on every spliced file, and its rule.
    fixed_files, left_findings, rule_failures = 0, 0, []
    for source, kind, commented, path, truth, stray, library in cases:
        with open(path, "rb") as fh:
            data = fh.read()
        report = json.loads(subprocess.run([checker, "--json", path], capture_output=True).stdout.decode("utf-8"))
        fixed, left, failure = fix_rule(checker, work, path, data, report)
        if fixed:
            fixed_files += 1
            left_findings += left
        if failure is not None:
            rule_failures.append((source, kind, failure))

    changed = []
    compared = 0
    if old is not None:
        paths = [c[3] for c in cases]
        if fixtures is not None:
            paths += sorted(os.path.join(fixtures, n) for n in os.listdir(fixtures) if n.endswith(".xml"))
        compared = len(paths)
        # Each file alone, and the fixtures in one run: a run of many files
        # has its own shape (one SARIF log, the diffs one after another).
        entries = [(p, [p], p) for p in paths]
        if fixtures is not None:
            entries.append((os.path.join(fixtures, "*.xml at once"), paths[len(cases):],
                            os.path.join(fixtures, "all-at-once")))
        started = time.monotonic()
        changed = [c for c in compare_outputs(old, checker, entries, diffs) if c[1]]
        seconds = time.monotonic() - started

    print("settings-differential: %d source files (%d skipped: not accepted by xmllint, or not "
          "ASCII-compatible), %d spliced files checked" % (len(files) - skipped, skipped, len(cases)))
    by_kind = {}
    for c in cases:
        by_kind[c[1]] = by_kind.get(c[1], 0) + 1
    print("  splices: " + ", ".join("%s %d" % kv for kv in sorted(by_kind.items())))
    for m in misread:
        print("  misread: %s [%s]: %s" % m)
    for s in silent:
        print("  silent pass: %s [%s]: %s" % s)
    for a in alarms:
        print("  false alarm: %s [%s]: %s" % a)
    for f in failures:
        print("  failure: %s" % f)
    print("  --fix: %d files fixed, %d findings left in them, rule failed in %d" %
          (fixed_files, left_findings, len(rule_failures)))
    for r in rule_failures:
        print("  fix rule failed: %s [%s]: %s" % r)
    if old is not None:
        print("  outputs compared with %s: %d files, each alone%s, in five forms (text, --json, --sarif -, "
              "--fix, --fix's SARIF log; stdout, stderr and exit status), %d changed; %.0fs" %
              (old, compared, " and the fixtures at once" if fixtures is not None else "", len(changed), seconds))
        print("  changed by form: " + ", ".join("%s %d" % (form, sum(any(c[0] == form for c in forms)
                                                                   for _, forms in changed)) for form, _ in FORMS))
        if diffs is not None:
            print("  full differences in %s" % diffs)
        for label, forms in changed:
            print("  changed: %s: %s differ" % (label, ", ".join(f[0] for f in forms)))
            for form, before, after, streams in forms:
                print("    %s: exit %d -> %d" % (form, before, after) + "".join(
                    "; %s %s" % (stream, where) for stream, where, _ in streams))
                for stream, where, excerpts in streams:
                    for sign, line in zip("-+", excerpts):
                        print("      %s %s %s" % (stream, sign, line))
    print("misread %d, silent passes %d, false alarms %d, failed runs %d, fix rule failures %d" %
          (len(misread), len(silent), len(alarms), len(failures), len(rule_failures)))
    return 0 if not misread and not silent and not alarms and not failures and not rule_failures else 1


if __name__ == "__main__":
    sys.exit(main())
