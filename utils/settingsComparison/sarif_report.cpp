/*
 * Writes the findings of many files as one SARIF log, streamed so that results need not be held in
 * memory. The constructor writes the tool, its rules and the opening of the results array; add()
 * then writes a file's results at once, but stores its artifact entry and notifications, whose
 * arrays come later in the log. finish() writes those and closes the JSON, so it must come last
 * and once. A failed write is remembered in `ok_`, which finish() returns. With a null stream
 * nothing is written and finish() returns true.
 */
#include "zelt_sarifReport.h"

#include <unistd.h>

#include <cstring>
#include <map>
#include <utility>

#include "source_lines.h"
#include "zelt_findingKinds.h"
#include "zelt_textEscaping.h"
#include "zelt_version.h"

namespace zelt_settings_check {

namespace {

std::string json(const std::string& s) { return zelt_text::jsonString(s); }

// Works on bytes, so a character of several bytes becomes several escapes: "a b" gives "a%20b",
// and a UTF-8 "é" gives "%C3%A9". The slash stays, as the input is a whole path.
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
    // "../x/./b.xml" against "/home/u" becomes "/home/u/../x/./b.xml"; the steps left are home, x
    // and b.xml, which gives "/home/x/b.xml".
    const std::string whole = !path.empty() && path[0] == '/' ? path : folder + "/" + path;
    std::vector<std::string> steps;
    size_t at = 0;
    while (at <= whole.size()) {
        size_t slash = whole.find('/', at);
        if (slash == std::string::npos) slash = whole.size();
        const std::string step = whole.substr(at, slash - at);
        if (step == "..") {
            // A ".." at the root has nothing to remove and stays at the root.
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
        // ERANGE means the buffer was too small, so it is doubled and asked again; after another
        // error "/" stands in for the folder.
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
        // Digits, a colon and a digit make a place: "opened at 12:5" becomes "opened at #". Other
        // numbers are copied, as in "2 GiB".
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

// Takes the hash so far, so that calls can be chained over several strings. The closing separator
// makes "ab" then "c" differ from "a" then "bc".
uint64_t fnv(uint64_t h, const std::string& s) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    h ^= 0xff;  // a separator no text holds
    return h * 0x100000001b3ull;
}

// Filled from the last digit backwards and padded with zeros to 16 digits: 0xab gives 14 zeros and
// "ab".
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
    // For "<item>" the '>' is 5 bytes on, so the length is 6. A token that is never closed runs to
    // the end of the file.
    const void* end = std::memchr(text + at, close, c.length - at);
    return end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - (text + at)) + 1
                          : c.length - at;
}

std::string artifactLocation(const SarifLog::Location& location) {
    return "{\"uri\":" + json(location.uri) +
           (location.underSourceRoot ? ",\"uriBaseId\":\"%SRCROOT%\"" : "") + "}";
}

}  // namespace

SarifLog::Location SarifLog::locate(const std::string& file, const std::string& folder) {
    if (file == kStandardInput) return {"-", false};
    const std::string whole = absolute(file, folder);
    const std::string root = absolute(folder, "/");
    // The byte after the root must be a slash, or "/src/app2/x.xml" would pass as lying under
    // "/src/app". The root "/" already ends in its slash and is let through.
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
                "},\"help\":{\"text\":" + json(k.help) +
                "},\"defaultConfiguration\":{\"level\":\"warning\"}}";
    }
    const std::string rootUri =
        "file://" + percentEncoded(absolute(root_, "/") == "/" ? "" : absolute(root_, "/")) + "/";
    head += "]}},\"columnKind\":\"unicodeCodePoints\",\"originalUriBaseIds\":{\"%SRCROOT%\":{\"uri\":" +
            json(rootUri) + "}},\"results\":[";
    put(head);
}

void SarifLog::put(const std::string& s) {
    // After the first short write nothing more is sent, and `ok_` stays false for finish() to
    // report.
    if (out_ != nullptr && ok_ && std::fwrite(s.data(), 1, s.size(), out_) != s.size()) ok_ = false;
}

void SarifLog::add(const FileCheck& c) {
    if (out_ == nullptr) return;
    // Taken before the push, this is the file's place in the artifacts array, which its results
    // refer to.
    const size_t index = artifacts_.size();
    artifacts_.push_back({locate(c.file, root_), c.readable, c.length});
    const Location& location = artifacts_.back().location;
    // An unreadable file still gets its artifact entry, but an error notification in place of
    // results.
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
    // Put in before the closing brace: {"uri":"a.xml"} becomes {"uri":"a.xml","index":0}.
    artifact.insert(artifact.size() - 1, ",\"index\":" + std::to_string(index));
    for (const Finding& f : c.findings) {
        const FindingKindInfo& kind = kindInfo(f.kind);
        // The line number is left out of the key, so that a finding can be recognised after lines
        // are added above it.
        const uint64_t key = fnv(fnv(fnv(0xcbf29ce484222325ull, kind.name), withoutPlaces(f.message)),
                                 hex(lines.lineHash(f.at, f.position)));
        // Findings of one file with the same key are told apart by ":1", ":2" and so on; the count
        // starts again with each call.
        const size_t occurrence = ++seen[key];
        // `results_` counts across files, so just the first result of the whole log goes without a
        // comma.
        std::string r = results_++ == 0 ? "" : ",";
        r += "{\"ruleId\":" + json(kind.name) +
             ",\"ruleIndex\":" + std::to_string(static_cast<size_t>(f.kind)) +
             ",\"level\":\"warning\",\"message\":{\"text\":" + json(f.message) +
             "},\"locations\":[{\"physicalLocation\":{\"artifactLocation\":" + artifact +
             ",\"region\":{\"startLine\":" + std::to_string(f.position.line) +
             ",\"startColumn\":" + std::to_string(lines.characterColumn(f.at, f.position)) +
             ",\"byteOffset\":" + std::to_string(f.at) +
             ",\"byteLength\":" + std::to_string(tokenLength(c, f.at)) +
             "}}}],\"partialFingerprints\":{\"zeltFindingHash/v1\":\"" + hex(key) + ":" +
             std::to_string(occurrence) + "\"}}";
        put(r);
    }
}

bool SarifLog::finish(int exitStatus) {
    if (out_ == nullptr) return true;
    std::string tail = "],\"artifacts\":[";
    for (size_t i = 0; i < artifacts_.size(); ++i) {
        if (i != 0) tail += ',';
        tail += "{\"location\":" + artifactLocation(artifacts_[i].location);
        // An unreadable file has no known length, so the property is left out.
        if (artifacts_[i].readable) tail += ",\"length\":" + std::to_string(artifacts_[i].length);
        tail += '}';
    }
    // Exit status 2 alone is logged as an unsuccessful run; 0 and 1 both give true.
    tail += "],\"invocations\":[{\"executionSuccessful\":" + std::string(exitStatus == 2 ? "false" : "true") +
            ",\"exitCode\":" + std::to_string(exitStatus) + ",\"toolExecutionNotifications\":[";
    for (size_t i = 0; i < notifications_.size(); ++i) tail += (i != 0 ? "," : "") + notifications_[i];
    tail += "]}]}]}\n";
    put(tail);
    return ok_;
}

}  // namespace zelt_settings_check
