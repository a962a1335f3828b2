// Fuzzer for zelt-settings-check --fix as the platform runs its fuzzers
// (cc_fuzz in Android.bp): no exceptions, no RTTI. From any input it runs
// the check and the fix, writes the diff, the SARIF log with its fixes and
// the file fixed in place, and holds each to what --fix promises:
//
//   - the rewrites are in file order and apart, inside the file, and every
//     byte outside them is the file's own;
//   - the XML says the same of the fixed text: libxml2's tree, read here
//     apart from the checker (xml_content.h), and the checker's own XML
//     reading (arrays, items and their texts, what lies around them);
//   - the diff, applied to the bytes read, makes the fixed text, and is a
//     diff as diff -u writes it (fix_outputs.h);
//   - the SARIF log's fixes, applied to the bytes read, make the fixed text;
//   - --in-place (the file read from a path, then replaced) leaves exactly
//     the fixed text and nothing beside it;
//   - a second --fix of the fixed text finds nothing to do;
//   - no finding appears (kind and place, the place mapped through the
//     rewrites), no kind grows in number, the findings the fix says it fixes
//     are gone, and fewer are left.
//
// A broken promise is printed to stderr, and the fuzzer aborts.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "fix_outputs.h"
#include "xml_content.h"
#include "zelt_sarifReport.h"
#include "zelt_settingsComparison.h"
#include "zelt_settingsFix.h"

namespace {

using zelt_settings_check::FileCheck;
using zelt_settings_check::FileFix;
using zelt_settings_check::Finding;
using zelt_settings_check::Rewrite;

// Past this the fuzzer learns nothing new per byte and runs slower.
constexpr size_t kLargestInput = 64 * 1024;
constexpr char kName[] = "settings.xml";

std::string escaped(const std::string& s, size_t most = 400) {
    std::string out;
    for (size_t i = 0; i < s.size() && i < most; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n\n    ";
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (s.size() > most) out += "... (" + std::to_string(s.size()) + " bytes)";
    return out;
}

[[noreturn]] void broken(const std::string& what, const std::string& detail = std::string()) {
    std::fprintf(stderr, "zelt_settings_fix_fuzzer: --fix broke its promise: %s\n", what.c_str());
    if (!detail.empty()) std::fprintf(stderr, "    %s\n", escaped(detail, 4000).c_str());
    std::abort();
}

// What a FILE* writer writes, in memory.
class Capture {
public:
    Capture() : file_(open_memstream(&data_, &size_)) {
        if (file_ == nullptr) broken("no memory stream");
    }
    ~Capture() {
        if (file_ != nullptr) std::fclose(file_);
        std::free(data_);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::FILE* file() { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(data_ != nullptr ? data_ : "", size_);
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
};

// Where --in-place's folders go: TMPDIR, else a memory file system where
// there is one (--in-place flushes to disk), else /tmp.
const char* gTemporaryBase = nullptr;

bool setUpOnce() {
    if (!zelt_settings_check::initialise()) broken("libxml2 cannot be set up");
    gTemporaryBase = std::getenv("TMPDIR");
    struct stat st;
#if defined(__ANDROID__)
    if (gTemporaryBase == nullptr) gTemporaryBase = "/data/local/tmp";
#else
    if (gTemporaryBase == nullptr)
        gTemporaryBase = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
#endif
    return true;
}

// A folder of its own for one input's --in-place, removed with what it
// holds when the input is done (left as it is when a promise breaks).
class Folder {
public:
    Folder() {
        std::string pattern = std::string(gTemporaryBase) + "/zelt-fix-fuzzer-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr)
            broken(std::string("no folder in ") + gTemporaryBase + ": " + std::strerror(errno));
        path_ = name.data();
    }
    ~Folder() {
        for (const std::string& name : names()) unlink((path_ + "/" + name).c_str());
        rmdir(path_.c_str());
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& path() const { return path_; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        if (DIR* dir = opendir(path_.c_str())) {
            while (const dirent* e = readdir(dir)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    out.push_back(e->d_name);
            }
            closedir(dir);
        }
        return out;
    }

private:
    std::string path_;
};

// Once, whichever of libFuzzer's entry points comes first.
void setUp() {
    static const bool ready = setUpOnce();
    (void)ready;
}

std::string where(const FileCheck& c, size_t at) {
    const zelt_settings_check::Position p = c.positionOf(at);
    return std::to_string(p.line) + ":" + std::to_string(p.column);
}

// ---------------------------------------------------------------------------

// The rewrites are the only change: in order, apart, inside the file, each
// changing its bytes, and the fixed text the file with them made.
void checkRewrites(const FileFix& fix, const char* text, size_t length) {
    const char* fixed = fix.left.text.get();
    const size_t fixedLength = fix.left.length;
    size_t from = 0;  // in the file
    size_t to = 0;    // in the fixed text
    for (const Rewrite& r : fix.rewrites) {
        const size_t at = r.at, end = static_cast<size_t>(r.at) + r.length;
        const size_t newAt = r.newAt, newEnd = static_cast<size_t>(r.newAt) + r.newLength;
        if (at < from || end > length || newEnd > fixedLength)
            broken("a rewrite out of order or past the file, at byte " + std::to_string(at));
        if (newAt != to + (at - from) || std::memcmp(fixed + to, text + from, at - from) != 0)
            broken("bytes outside the rewrites changed, before byte " + std::to_string(at));
        if (r.length == r.newLength && std::memcmp(text + at, fixed + newAt, r.length) == 0)
            broken("a rewrite that changes nothing, at " + where(fix.check, at),
                   std::string(text + at, r.length));
        if (r.element > at || (r.element != fix.arrayAt && text[r.element] != '<'))
            broken("a rewrite's element is not a tag before it, at " + where(fix.check, at));
        from = end;
        to = newEnd;
    }
    if (fixedLength - to != length - from || std::memcmp(fixed + to, text + from, length - from) != 0)
        broken("bytes after the last rewrite changed");
}

// The checker's own XML reading, as far as a fix must keep it.
std::string checkerReading(const char* text, size_t length) {
    using namespace zelt_settings_check;
    const XmlReading x = readXml(text, length, detectXmlEncoding(text, length), kName);
    std::string s = "read " + std::to_string(x.read) + " well-formed " + std::to_string(x.wellFormed) +
                    " encoding " + std::to_string(static_cast<int>(x.encoding.kind)) + " arrays " +
                    std::to_string(x.arrays.size() + x.dropped.arrays) + " below root " +
                    std::to_string(x.dropped.arraysBelowRoot) + "\n";
    for (size_t i = 0; i < x.arrays.size(); ++i) {
        const XmlElement& e = x.elements[x.arrays[i]];
        if (e.detail == kNoOffset) continue;
        const XmlDetail& d = x.details[e.detail];
        s += "array " + d.name + " name " + d.nameValue + " child of root " + std::to_string(d.childOfRoot);
        // The first array's other attributes are the fix's to delete.
        if (i != 0) s += " other " + std::to_string(d.hasOtherAttributes) + " " + d.otherAttributes;
        s += "\n";
    }
    for (const XmlItem& item : x.items) {
        if (item.empty()) continue;
        const std::string_view t = x.textOf(item, text);
        s += "item " + std::to_string(t.size()) + ":" + std::string(t) + "\n";
    }
    s += "unexpected " + std::to_string(x.unexpected.size() + x.dropped.unexpected) + ":";
    for (size_t e : x.unexpected) {
        if (x.elements[e].detail != kNoOffset) s += " " + x.details[x.elements[e].detail].name;
    }
    s += "\nlook-alikes " + std::to_string(x.nearMisses.size() + x.dropped.nearMisses) + " stray items " +
         std::to_string(x.strayItems.size() + x.dropped.strayItems) + " expansion exhausted " +
         std::to_string(x.expansionExhausted) + "\n";
    return s;
}

void checkXmlReading(const char* text, size_t length, const char* fixed, size_t fixedLength) {
    std::string before, after;
    const bool read = zelt_fix_fuzz::xmlContentOf(text, length, before);
    if (read && !zelt_fix_fuzz::xmlContentOf(fixed, fixedLength, after))
        broken("the fixed text is not well-formed XML");
    if (read && before != after)
        broken("the XML says something else of the fixed text", before + "\n--\n" + after);
    const std::string was = checkerReading(text, length);
    const std::string now = checkerReading(fixed, fixedLength);
    if (was != now) broken("the checker's XML reading of the fixed text is another", was + "\n--\n" + now);
}

void checkDiff(const FileFix& fix, const char* text, size_t length) {
    Capture diff;
    if (!zelt_settings_check::writeUnifiedDiff(fix, diff.file())) broken("the diff cannot be written");
    const std::string d = diff.text();
    if (!fix.changed()) {
        if (!d.empty()) broken("a diff for a file the fix leaves as it is", d);
        return;
    }
    std::string applied, why;
    if (!zelt_fix_fuzz::applyUnifiedDiff(d, text, length, applied, why)) broken("the diff: " + why, d);
    if (applied != std::string(fix.left.text.get(), fix.left.length))
        broken("the diff applied is not the fixed text", d);
}

void checkSarif(const FileFix& fix, const char* text, size_t length) {
    Capture out;
    {
        zelt_settings_check::SarifLog log(out.file());
        log.add(fix);
        if (!log.finish(fix.leftCount() != 0 ? 1 : 0)) broken("the SARIF log cannot be written");
    }
    const std::string sarif = out.text();
    std::string applied, why;
    zelt_fix_fuzz::SarifFixes seen;
    if (!zelt_fix_fuzz::applySarifFixes(sarif, kName, text, length, applied, seen, why))
        broken("the SARIF log: " + why, sarif);
    if (seen.artifactLength != length || seen.artifactHash.size() != 64)
        broken("the SARIF artifact has not the file's length and hash", sarif);
    if (seen.results != fix.check.findings.size())
        broken("the SARIF log has not one result for each finding kept", sarif);
    const std::string fixed =
        fix.changed() ? std::string(fix.left.text.get(), fix.left.length) : std::string(text, length);
    // Past the findings kept, no result carries the rewrites of those not
    // kept (--fix says so); else the fixes make the whole fix.
    if (fix.check.findingsNotKept == 0 && applied != fixed)
        broken("the SARIF fixes applied are not the fixed text", sarif);
    if (!fix.changed() && seen.withFixes != 0)
        broken("SARIF fixes for a file the fix leaves as it is", sarif);
}

bool writeFile(const std::string& path, const char* text, size_t length) {
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t at = 0; ok && at < length;) {
        const ssize_t n = write(fd, text + at, length - at);
        ok = n > 0;
        if (ok) at += static_cast<size_t>(n);
    }
    return close(fd) == 0 && ok;
}

bool readFile(const std::string& path, std::string& out) {
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[16384];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return n == 0;
}

bool sameRewrites(const FileFix& a, const FileFix& b) {
    if (a.rewrites.size() != b.rewrites.size() || a.left.length != b.left.length ||
        a.leftCount() != b.leftCount())
        return false;
    for (size_t i = 0; i < a.rewrites.size(); ++i) {
        const Rewrite &x = a.rewrites[i], &y = b.rewrites[i];
        if (x.at != y.at || x.length != y.length || x.newAt != y.newAt || x.newLength != y.newLength ||
            x.element != y.element)
            return false;
    }
    return !a.changed() || std::memcmp(a.left.text.get(), b.left.text.get(), a.left.length) == 0;
}

// --fix --in-place: the file read from a path (read again while the fix is
// proved) makes the same fix, and is left holding the fixed text, with no
// other file beside it.
void checkInPlace(const FileFix& fix, const char* text, size_t length) {
    const Folder folder;
    const std::string path = folder.path() + "/" + kName;
    if (!writeFile(path, text, length)) broken("cannot write " + path + ": " + std::strerror(errno));
    const FileFix onDisk = zelt_settings_check::fixFile(path);
    if (!onDisk.check.readable) broken("the file cannot be fixed from its path: " + onDisk.check.reason);
    if (!sameRewrites(fix, onDisk)) broken("the file read from its path is fixed otherwise");
    std::string reason, note;
    if (!zelt_settings_check::replaceInPlace(path, onDisk, reason, note))
        broken("--in-place fails: " + reason);
    std::string now;
    if (!readFile(path, now)) broken("cannot read " + path + " back");
    const std::string want =
        fix.changed() ? std::string(fix.left.text.get(), fix.left.length) : std::string(text, length);
    if (now != want) broken("--in-place leaves other bytes than the fixed text", now);
    std::string others;
    for (const std::string& name : folder.names()) {
        if (name != kName) others += " " + name;
    }
    if (!others.empty()) broken("--in-place leaves files behind in " + folder.path() + ":" + others);
}

// Where a finding stands, comparable before and after: outside every
// rewrite, its offset in the file as read; inside one, that rewrite.
struct Place {
    bool inside;
    size_t at;
    bool operator<(const Place& o) const { return std::tie(inside, at) < std::tie(o.inside, o.at); }
};

Place placeOf(const FileFix& fix, size_t at, bool fixed) {
    size_t shift = 0;  // the fixed text's offset less the file's, before `at`
    for (size_t i = 0; i < fix.rewrites.size(); ++i) {
        const Rewrite& r = fix.rewrites[i];
        const size_t start = fixed ? r.newAt : r.at;
        const size_t length = fixed ? r.newLength : r.length;
        if (at < start) break;
        if (at < start + length) return {true, i};
        shift = static_cast<size_t>(r.newAt) + r.newLength - (static_cast<size_t>(r.at) + r.length);
    }
    return {false, fixed ? at - shift : at};
}

void checkFindings(const FileFix& fix, const FileFix& again) {
    const FileCheck& before = fix.check;
    const FileCheck& after = fix.left;
    // The fixed text's check, made again: the same findings.
    if (again.check.findingCount() != after.findingCount() ||
        again.check.findings.size() != after.findings.size())
        broken("the fixed text checked again has other findings");
    for (size_t i = 0; i < after.findings.size(); ++i) {
        if (after.findings[i].kind != again.check.findings[i].kind ||
            after.findings[i].at != again.check.findings[i].at)
            broken("the fixed text checked again has other findings");
    }
    if (after.findingCount() >= before.findingCount())
        broken("the fix leaves as many findings as there were");
    if (after.findingCount() == 0 && !after.agree) broken("no finding is left, yet the two readings differ");
    for (size_t k = 0; k < zelt_settings_check::kFindingKindCount; ++k) {
        if (after.findingsOfKind[k] > before.findingsOfKind[k])
            broken(std::string("more findings of kind ") + zelt_settings_check::kFindingKinds[k].name);
    }
    if (before.findingsNotKept != 0 || after.findingsNotKept != 0) return;
    // By kind and place: none after that was not there before, and none of
    // those the fix says it fixes.
    using Key = std::pair<zelt_settings_check::FindingKind, Place>;
    std::map<Key, long> left;  // findings before, less those fixed, less those after
    for (const Finding& f : before.findings) ++left[{f.kind, placeOf(fix, f.at, false)}];
    for (size_t i : fix.fixed) {
        if (i >= before.findings.size()) broken("the fix names a finding that is not there");
        --left[{before.findings[i].kind, placeOf(fix, before.findings[i].at, false)}];
    }
    for (const Finding& f : after.findings) {
        const Place p = placeOf(fix, f.at, true);
        if (--left[{f.kind, p}] < 0) {
            const size_t at = p.inside ? fix.rewrites[p.at].at : p.at;
            broken(std::string("a finding appears, or one the fix says it fixes stays: [") +
                       zelt_settings_check::kindName(f.kind) + "] at " + where(before, at),
                   f.message);
        }
    }
}

void checkReports(const FileFix& fix) {
    Capture out;
    if (!zelt_settings_check::writeFixNotes(fix, out.file()) ||
        !zelt_settings_check::writeFindingsLeft(fix, false, out.file()) ||
        !zelt_settings_check::writeFindingsLeft(fix, true, out.file()))
        broken("the notes or the findings left cannot be written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setUp();
    if (size > kLargestInput) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const FileFix fix = zelt_settings_check::fixText(kName, text, size);
    if (fix.check.outOfMemory) return 0;
    if (!fix.check.readable) broken("bytes handed over are not readable: " + fix.check.reason);
    checkReports(fix);
    if (fix.changed()) {
        checkRewrites(fix, text, size);
        checkXmlReading(text, size, fix.left.text.get(), fix.left.length);
    }
    checkDiff(fix, text, size);
    checkSarif(fix, text, size);
    checkInPlace(fix, text, size);
    // Only what --fix can work on is worth mutating further: a file that is
    // not well-formed, or in an encoding no fix is made in, is checked as
    // above but kept out of the corpus (-1: libFuzzers newer than LLVM 14's
    // take it so, LLVM 14's ignores it), so that the fuzzer's time goes to
    // files the fix rewrites.
    if (!fix.changed()) return fix.notAttempted.empty() ? 0 : -1;
    const FileFix again = zelt_settings_check::fixText(kName, fix.left.text.get(), fix.left.length);
    if (again.changed()) broken("a second --fix of the fixed text rewrites it again");
    checkFindings(fix, again);
    return 0;
}

// libFuzzer's own mutations, tried again (a few times) while they make a
// file that is not well-formed XML: most single changes to a settings file
// break it, and --fix leaves such a file alone, so unsteered the fuzzer
// spends nearly all its time where no rewrite is made. The last try stands
// whatever it is, so broken files are still run. (Weak: the seed replay,
// which has no libFuzzer, never mutates.)
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize) __attribute__((weak));

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    (void)seed;  // LLVMFuzzerMutate draws from libFuzzer's own generator, seeded by -seed
    setUp();
    const std::vector<uint8_t> before(data, data + size);
    size_t n = size;
    for (int tries = 0; tries < 8; ++tries) {
        if (tries != 0) std::memcpy(data, before.data(), size);
        n = LLVMFuzzerMutate(data, size, maxSize);
        if (zelt_fix_fuzz::wellFormedXml(reinterpret_cast<const char*>(data), n)) break;
    }
    return n;
}
