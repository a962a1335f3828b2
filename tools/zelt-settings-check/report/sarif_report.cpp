#include "zelt_sarifReport.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "fix/sha256.h"
#include "report/fnv.h"
#include "report/source_lines.h"
#include "zelt_findingKinds.h"
#include "zelt_textEscaping.h"
#include "zelt_version.h"

namespace zelt_settings_check {

namespace {

std::string json(const std::string& s) { return zelt_text::jsonString(s); }

std::string percentEncoded(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// `path` made absolute against `folder` and without "." and ".." steps (as
// written: symbolic links are not followed).
std::string absolute(const std::string& path, const std::string& folder) {
    const std::string whole = !path.empty() && path[0] == '/' ? path : folder + "/" + path;
    std::vector<std::string> steps;
    size_t at = 0;
    while (at <= whole.size()) {
        size_t slash = whole.find('/', at);
        if (slash == std::string::npos) slash = whole.size();
        const std::string step = whole.substr(at, slash - at);
        if (step == "..") {
            if (!steps.empty()) steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        at = slash + 1;
    }
    std::string out;
    for (const std::string& step : steps) out += "/" + step;
    return out.empty() ? "/" : out;
}

std::string currentFolder() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return "/";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// The message without its places ("at 5:5" and the like): what stays the
// same when lines are added above the finding.
std::string withoutPlaces(const std::string& message) {
    std::string out;
    for (size_t i = 0; i < message.size();) {
        size_t j = i;
        while (j < message.size() && message[j] >= '0' && message[j] <= '9') ++j;
        if (j > i && j < message.size() && message[j] == ':' && j + 1 < message.size() &&
            message[j + 1] >= '0' && message[j + 1] <= '9') {
            j += 1;
            while (j < message.size() && message[j] >= '0' && message[j] <= '9') ++j;
            out += '#';
            i = j;
        } else if (j > i) {
            out.append(message, i, j - i);
            i = j;
        } else {
            out += message[i++];
        }
    }
    return out;
}

uint64_t fnv(uint64_t h, const std::string& s) {
    return fnv1a(fnv1a(h, s), "\xff");  // a separator no text holds
}

std::string hex(uint64_t v) {
    static const char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = kHex[v & 15];
    return out;
}

// The bytes of what stands at `at`: a tag up to its '>', a reference up to
// its ';', else none.
size_t tokenLength(const FileCheck& c, size_t at) {
    if (c.text == nullptr || at >= c.length) return 0;
    const char* text = c.text.get();
    const char close = text[at] == '<' ? '>' : text[at] == '&' ? ';' : '\0';
    if (close == '\0') return 0;
    const void* end = std::memchr(text + at, close, c.length - at);
    return end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - (text + at)) + 1
                          : c.length - at;
}

std::string artifactLocation(const SarifLog::Location& location) {
    return "{\"uri\":" + json(location.uri) +
           (location.underSourceRoot ? ",\"uriBaseId\":\"%SRCROOT%\"" : "") + "}";
}

bool arrayKindOf(const Finding& f) { return kindInfo(f.kind).fixes == FixTarget::ArrayElement; }

// Which result carries each rewrite as its fix: every rewrite --fix makes
// goes in exactly one, so that a consumer applying every fix of the log
// makes the fixed file, no rewrite left out and none made twice.
//
// An item's rewrite goes with the first of its own findings it fixes.
// Failing that, with the array's fix when a finding of the array's is fixed
// (the library read no array until the array's rewrite, so the item had no
// finding of its own; or the item's finding stays). Failing that too, the
// array's finding stays (the library reads another array, whose block takes
// this one's items: rewritten, an item is read as the XML reads it, though
// it may still name no camera): the item's rewrite then goes with the first
// of its own findings, though that stays, or where it has none kept, with
// the array's first finding. Past the findings kept, an item with no finding
// of its own, where the array has none either, goes with no result: the
// log's notification says that it keeps only the first findings.
class FixCarriers {
public:
    FixCarriers(const FileFix& fix, const std::vector<bool>& fixed) : fix_(fix) {
        const std::vector<Finding>& findings = fix.check.findings;
        for (size_t i = 0; i < findings.size(); ++i) {
            const Finding& f = findings[i];
            if (arrayKindOf(f)) {
                if (fixed[i] && !arrayFixed_) {
                    arrayCarrier_ = i;
                    arrayFixed_ = true;
                } else if (arrayCarrier_ == kNone) {
                    arrayCarrier_ = i;
                }
            } else if (f.at != fix.arrayAt) {
                kept_.insert(f.at);
                if (fixed[i]) ownFix_.insert(f.at);
            }
        }
    }
    // Whether the array's fix, that of finding `i` (one of the array's),
    // holds `r`.
    bool inArrayFix(size_t i, const Rewrite& r) const {
        if (i != arrayCarrier_) return false;
        if (r.element == fix_.arrayAt) return true;
        return ownFix_.count(r.element) == 0 && (arrayFixed_ || kept_.count(r.element) == 0);
    }
    // The rewrite that finding `i` (not one of the array's) carries, or
    // null: each item's rewrite is handed out once.
    const Rewrite* itemFixOf(size_t i, bool fixed) {
        const size_t at = fix_.check.findings[i].at;
        if (at == fix_.arrayAt || given_.count(at) != 0) return nullptr;
        const bool carries = fixed || (ownFix_.count(at) == 0 && !arrayFixed_);
        const Rewrite* r = carries ? fix_.rewriteOfItem(at) : nullptr;
        if (r != nullptr) given_.insert(at);
        return r;
    }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    const FileFix& fix_;
    size_t arrayCarrier_ = kNone;  // the first of the array's findings fixed, else its first
    bool arrayFixed_ = false;
    std::set<size_t> kept_;    // the items with findings kept
    std::set<size_t> ownFix_;  // the items with findings fixed
    std::set<size_t> given_;   // the items whose rewrites a result carries
};

// One result's fix: the rewrites `each` hands on, each the bytes it deletes
// from the file as read and what it puts there, in one form. `text` is the
// artifact's content in its own encoding, written here as a JSON string of
// UTF-8: so `text` where the file is read as UTF-8 and the bytes put there
// are valid UTF-8 (as a well-formed UTF-8 file's are), else `binary`, the
// very bytes in base64 (an ISO-8859 file's bytes, which a reader would take
// for other characters).
//
// Written piece by piece: the array's fix may hold a rewrite for each of
// millions of items.
template <typename Each, typename Put>
void writeFix(const FileFix& fix, const std::string& description, const std::string& artifact, Each each,
              Put put) {
    put(",\"fixes\":[{\"description\":{\"text\":" + json(description) +
        "},\"artifactChanges\":[{\"artifactLocation\":" + artifact + ",\"replacements\":[");
    bool first = true;
    const bool utf8 = fix.check.xml.encoding.kind == XmlEncodingKind::Utf8;
    each([&](const Rewrite& r) {
        const char* inserted = fix.left.text.get() + r.newAt;
        const bool text = utf8 && zelt_text::validUtf8(inserted, r.newLength);
        put(std::string(first ? "" : ",") + "{\"deletedRegion\":{\"byteOffset\":" + std::to_string(r.at) +
            ",\"byteLength\":" + std::to_string(r.length) + "},\"insertedContent\":{" +
            (text ? "\"text\":\"" : "\"binary\":\""));
        // In pieces: a joined run of items may span the whole array. A piece
        // of the text ends before a UTF-8 continuation byte, one of the
        // bytes a multiple of 3.
        constexpr size_t kPiece = 48 * 1024;
        for (size_t at = 0; at < r.newLength;) {
            size_t end = std::min<size_t>(r.newLength, at + kPiece);
            if (text) {
                while (end < r.newLength && end > at + 1 &&
                       (static_cast<unsigned char>(inserted[end]) & 0xc0) == 0x80)
                    --end;
                const std::string piece = zelt_text::jsonString(inserted + at, end - at);
                put(piece.substr(1, piece.size() - 2));
            } else {
                put(base64(inserted + at, end - at));
            }
            at = end;
        }
        put(std::string("\"}}"));
        first = false;
    });
    put(std::string("]}]}]"));
}

// The fix finding `i` carries, if any: the description says whether the
// finding goes with it.
template <typename Put>
void writeFixes(const FileFix& fix, size_t i, bool fixed, FixCarriers& carriers, const std::string& artifact,
                Put put) {
    const std::string tool = " (zelt-settings-check --fix)";
    if (arrayKindOf(fix.check.findings[i])) {
        bool any = false;
        bool tags = false;
        for (const Rewrite& r : fix.rewrites) {
            if (!carriers.inArrayFix(i, r)) continue;
            any = true;
            tags = tags || r.element == fix.arrayAt;
        }
        if (!any) return;
        const std::string description = fixed ? "Rewrite the array's tags as the library reads them" + tool
                                              : std::string("Rewrite the array's ") +
                                                    (tags ? "tags and items" : "items") +
                                                    " as the library reads them; this finding stays" + tool;
        const auto each = [&](auto emit) {
            for (const Rewrite& r : fix.rewrites) {
                if (carriers.inArrayFix(i, r)) emit(r);
            }
        };
        writeFix(fix, description, artifact, each, put);
        return;
    }
    const Rewrite* r = carriers.itemFixOf(i, fixed);
    if (r == nullptr) return;
    const std::string description =
        fixed ? "Rewrite the item as the library reads them" + tool
              : "Rewrite the item as the library reads it; this finding stays" + tool;
    writeFix(
        fix, description, artifact, [r](auto emit) { emit(*r); }, put);
}

}  // namespace

SarifLog::Location SarifLog::locate(const std::string& file, const std::string& folder) {
    if (file == kStandardInput) return {"-", false};
    const std::string whole = absolute(file, folder);
    const std::string root = absolute(folder, "/");
    if (whole.size() > root.size() && whole.compare(0, root.size(), root) == 0 &&
        (root == "/" || whole[root.size()] == '/')) {
        return {percentEncoded(whole.substr(root == "/" ? 1 : root.size() + 1)), true};
    }
    return {"file://" + percentEncoded(whole), false};
}

SarifLog::SarifLog(std::FILE* out) : out_(out) {
    if (out_ == nullptr) return;
    root_ = currentFolder();
    std::string head =
        "{\"$schema\":\"https://json.schemastore.org/sarif-2.1.0.json\",\"version\":\"2.1.0\",\"runs\":[{"
        "\"tool\":{\"driver\":{\"name\":\"zelt-settings-check\",\"version\":\"" ZELT_VERSION
        "\",\"semanticVersion\":\"" ZELT_VERSION "\",\"rules\":[";
    for (size_t i = 0; i < kFindingKindCount; ++i) {
        const FindingKindInfo& k = kFindingKinds[i];
        if (i != 0) head += ',';
        head += "{\"id\":" + json(k.name) + ",\"shortDescription\":{\"text\":" + json(k.summary) +
                "},\"fullDescription\":{\"text\":" + json(k.description) +
                "},\"help\":{\"text\":" + json(k.help) + "},\"defaultConfiguration\":{\"level\":\"" +
                k.severity + "\"}}";
    }
    const std::string rootUri =
        "file://" + percentEncoded(absolute(root_, "/") == "/" ? "" : absolute(root_, "/")) + "/";
    head += "]}},\"columnKind\":\"unicodeCodePoints\",\"originalUriBaseIds\":{\"%SRCROOT%\":{\"uri\":" +
            json(rootUri) + "}},\"results\":[";
    put(head);
}

void SarifLog::put(const std::string& s) {
    if (out_ != nullptr && ok_ && std::fwrite(s.data(), 1, s.size(), out_) != s.size()) {
        ok_ = false;
        error_ = errno != 0 ? errno : EIO;
    }
}

void SarifLog::add(const FileCheck& c) { add(c, nullptr); }

void SarifLog::add(const FileFix& fix) { add(fix.check, &fix); }

void SarifLog::add(const FileCheck& c, const FileFix* fix) {
    if (out_ == nullptr) return;
    const size_t index = artifacts_.size();
    artifacts_.push_back({locate(c.file, root_), c.readable, c.length,
                          fix == nullptr || !c.readable ? std::string()
                          : !fix->sha256.empty()        ? fix->sha256
                                                        : sha256Hex(c.text.get(), c.length)});
    const Location& location = artifacts_.back().location;
    if (!c.readable) {
        notifications_.push_back(
            "{\"level\":\"error\",\"message\":{\"text\":" + json(c.file + ": cannot be read: " + c.reason) +
            "},\"locations\":[{\"physicalLocation\":{\"artifactLocation\":" + artifactLocation(location) +
            "}}]}");
        return;
    }
    if (c.findingsNotKept != 0) {
        notifications_.push_back("{\"level\":\"note\",\"message\":{\"text\":" +
                                 json(c.file + ": " + std::to_string(c.findingsNotKept) +
                                      " more finding(s) not in the log: the check keeps the first " +
                                      std::to_string(c.findings.size()) + " in file order") +
                                 "}}");
    }
    SourceLines lines(c);
    std::map<uint64_t, size_t> seen;  // fingerprints so far, for their occurrence
    std::string artifact = artifactLocation(location);
    artifact.insert(artifact.size() - 1, ",\"index\":" + std::to_string(index));
    std::vector<bool> fixed(c.findings.size(), false);
    std::unique_ptr<FixCarriers> carriers;
    if (fix != nullptr) {
        for (size_t i : fix->fixed) fixed[i] = true;
        carriers.reset(new FixCarriers(*fix, fixed));
    }
    for (size_t i = 0; i < c.findings.size(); ++i) {
        const Finding& f = c.findings[i];
        const FindingKindInfo& kind = kindInfo(f.kind);
        const uint64_t key = fnv(fnv(fnv(kFnvOffset, kind.name), withoutPlaces(f.message)),
                                 hex(lines.lineHash(f.at, f.position)));
        const size_t occurrence = ++seen[key];
        std::string r = results_++ == 0 ? "" : ",";
        r += "{\"ruleId\":" + json(kind.name) +
             ",\"ruleIndex\":" + std::to_string(static_cast<size_t>(f.kind)) + ",\"level\":\"" +
             kind.severity + "\",\"message\":{\"text\":" + json(f.message) +
             "},\"locations\":[{\"physicalLocation\":{\"artifactLocation\":" + artifact +
             ",\"region\":{\"startLine\":" + std::to_string(f.position.line) +
             ",\"startColumn\":" + std::to_string(lines.characterColumn(f.at, f.position)) +
             ",\"byteOffset\":" + std::to_string(f.at) +
             ",\"byteLength\":" + std::to_string(tokenLength(c, f.at)) +
             "}}}],\"partialFingerprints\":{\"zeltFindingHash/v1\":\"" + hex(key) + ":" +
             std::to_string(occurrence) + "\"}";
        if (carriers != nullptr && !fix->rewrites.empty()) {
            put(r);
            r.clear();
            writeFixes(*fix, i, fixed[i], *carriers, artifact,
                       [this](const std::string& piece) { put(piece); });
        }
        r += '}';
        put(r);
    }
}

bool SarifLog::finish(int exitStatus) {
    if (out_ == nullptr) return true;
    std::string tail = "],\"artifacts\":[";
    for (size_t i = 0; i < artifacts_.size(); ++i) {
        if (i != 0) tail += ',';
        tail += "{\"location\":" + artifactLocation(artifacts_[i].location);
        if (artifacts_[i].readable) tail += ",\"length\":" + std::to_string(artifacts_[i].length);
        if (!artifacts_[i].sha256.empty())
            tail += ",\"hashes\":{\"sha-256\":\"" + artifacts_[i].sha256 + "\"}";
        tail += '}';
    }
    tail += "],\"invocations\":[{\"executionSuccessful\":" + std::string(exitStatus == 2 ? "false" : "true") +
            ",\"exitCode\":" + std::to_string(exitStatus) + ",\"toolExecutionNotifications\":[";
    for (size_t i = 0; i < notifications_.size(); ++i) tail += (i != 0 ? "," : "") + notifications_[i];
    tail += "]}]}]}\n";
    put(tail);
    if (!ok_) errno = error_;
    return ok_;
}

}  // namespace zelt_settings_check
