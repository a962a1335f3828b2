/*
 * Builds a throwaway folder tree on the host, runs a program over it in the sandbox and turns the
 * captured output into fields that tests can compare. A DeviceTree is filled through its setters
 * first, then handed to runProbe or runInSandbox, which sort stderr line by line in a single pass.
 * Log lines are taken apart by small cursor helpers that share one position and move it forward
 * past what they accept. Each recognised log line is stored twice: as a LogLine in logs and as its
 * brief text in the events of the command that was running. The count methods and wellFormed then
 * work on those stored results.
 */
#include "device_harness.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <cctype>
#include <sstream>
#include <string_view>

#include "sandbox_run.h"


namespace zelt_device {

namespace {

// Makes each folder on the way down, since mkdir creates only one level: "/a/b" gives "/a", then
// "/a/b". Starting at 1 keeps a leading slash from yielding an empty first part. A level that
// already exists is accepted, so repeated calls over the same tree are fine.
void makeDirs(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            const std::string part = path.substr(0, pos);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                ADD_FAILURE() << "mkdir " << part << ": " << std::strerror(errno);
                return;
            }
        }
    }
}

// The path must contain a slash, because everything before the last one is created as folders. An
// existing file is replaced, not appended to.
void writeWhole(const std::string& path, const std::string& content) {
    const size_t slash = path.rfind('/');
    makeDirs(path.substr(0, slash));
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    f.close();
    // Checked after close, so that an error in flushing the last buffered bytes is reported too.
    if (!f) ADD_FAILURE() << "cannot write " << path;
}

// Callback for nftw; a non-zero result from remove ends the walk early.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

// A final newline adds no empty last line, but blank lines in between are kept: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

using zelt_test::kLogTag;
constexpr const char* kMarker = "zelt-device-probe: > ";
constexpr const char* kTrace = zelt_test::kConfigTracePrefix;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes `n` bytes shaped like `shape` ('9' a digit, anything else itself).
bool takeShape(std::string_view s, size_t& pos, const char* shape) {
    // On a mismatch pos stays where the match stopped, so callers give up on the line instead of
    // trying another shape from there.
    for (; *shape != '\0'; ++shape, ++pos) {
        if (pos >= s.size()) return false;
        if (*shape == '9' ? !isDigit(s[pos]) : s[pos] != *shape) return false;
    }
    return true;
}

// Needs at least one digit; an empty run is a failure, unlike in skipSpaces, where no spaces at
// all is fine.
bool takeNumber(std::string_view s, size_t& pos) {
    const size_t start = pos;
    while (pos < s.size() && isDigit(s[pos])) ++pos;
    return pos > start;
}

void skipSpaces(std::string_view s, size_t& pos) {
    while (pos < s.size() && s[pos] == ' ') ++pos;
}

// liblog's host logger: "TAG P MM-DD hh:mm:ss  pid  tid message". Hand-parsed:
// some runs print hundreds of thousands of lines.
bool splitLogLine(std::string_view l, std::string_view& tag, char& prio, std::string_view& message) {
    const size_t sp = l.find(' ');
    if (sp == std::string::npos || sp == 0) return false;
    tag = l.substr(0, sp);
    size_t pos = sp + 1;
    if (pos + 1 >= l.size() || std::strchr("VDIWEF", l[pos]) == nullptr) return false;
    prio = l[pos++];
    if (!takeShape(l, pos, " 99-99 99:99:99 ")) return false;
    // The process and thread ids are padded to a column width, so the number of spaces before them
    // varies.
    skipSpaces(l, pos);
    if (!takeNumber(l, pos) || !takeShape(l, pos, " ")) return false;
    skipSpaces(l, pos);
    if (!takeNumber(l, pos) || !takeShape(l, pos, " ")) return false;
    // Just one space is consumed after the thread id; further spaces belong to the message and are
    // kept.
    message = l.substr(pos);
    return true;
}

// The library's own prefix: "file.cpp:LINE function() ", then the text.
bool splitPrefix(std::string_view m, LogLine& line) {
    const size_t colon = m.find(':');
    // A colon index of at least 5 leaves one character or more before ".cpp", and keeps colon - 4
    // from wrapping below zero.
    if (colon == std::string::npos || colon < 5 || m.substr(colon - 4, 4) != ".cpp") {
        return false;
    }
    for (size_t i = 0; i < colon; ++i) {
        const char c = m[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-')) {
            return false;
        }
    }
    size_t pos = colon + 1;
    // A line number starting with 0 is rejected, which rules out 0 itself.
    if (pos >= m.size() || m[pos] == '0') return false;
    const size_t numStart = pos;
    if (!takeNumber(m, pos) || !takeShape(m, pos, " ")) return false;
    const size_t fnStart = pos;
    if (pos >= m.size() || !(std::isalpha(static_cast<unsigned char>(m[pos])) || m[pos] == '_')) {
        return false;
    }
    while (pos < m.size() && (std::isalnum(static_cast<unsigned char>(m[pos])) || m[pos] == '_')) {
        ++pos;
    }
    const size_t fnEnd = pos;
    if (!takeShape(m, pos, "() ")) return false;
    // The fields are filled only once the whole prefix has matched, so a rejected line leaves the
    // LogLine untouched. For "a.cpp:12 f() x", numStart is 6 and fnStart 9; the length 9 - 1 - 6 =
    // 2 drops the space and gives "12".
    line.file = std::string(m.substr(0, colon));
    line.line = std::atoi(std::string(m.substr(numStart, fnStart - 1 - numStart)).c_str());
    line.function = std::string(m.substr(fnStart, fnEnd - fnStart));
    line.text = std::string(m.substr(pos));
    return true;
}

void parseErr(ProbeRun& run) {
    size_t command = 0;
    // Slot 0 exists before any marker is seen. Each marker adds one slot and raises command by
    // one, so events[command] is valid throughout the loop, also for a command that prints
    // nothing.
    run.events.assign(1, {});
    const std::string_view err = run.err;
    for (size_t start = 0; start < err.size();) {
        size_t nl = err.find('\n', start);
        if (nl == std::string_view::npos) nl = err.size();
        const std::string_view l = err.substr(start, nl - start);
        start = nl + 1;
        if (l.rfind(kMarker, 0) == 0) {
            ++command;
            run.events.emplace_back();
            continue;
        }
        if (l.rfind(kTrace, 0) == 0) {
            run.events[command].push_back("T " + std::string(l.substr(std::strlen(kTrace))));
            ++run.traceCount;
            continue;
        }
        std::string_view tag, message;
        char prio = '?';
        if (splitLogLine(l, tag, prio, message) && tag == kLogTag) {
            LogLine line;
            if (!splitPrefix(message, line)) {
                // Goes to malformed only, so such a line is missing from both logs and events and
                // the counts don't see it.
                run.malformed.emplace_back(l);
                continue;
            }
            line.priority = prio;
            line.tag = std::string(tag);
            line.command = command;
            // The brief text must be taken before the line is moved into logs.
            run.events[command].push_back(line.brief());
            run.logs.push_back(std::move(line));
            continue;
        }
        // Catches lines that mention the tag without being one of its log lines, such as a garbled
        // header, so they aren't filed as unrelated output.
        if (l.find(kLogTag) != std::string::npos) {
            run.malformed.emplace_back(l);
        } else {
            run.otherErr.emplace_back(l);
        }
    }
}

}  // namespace

std::string LogLine::brief() const {
    return std::string(1, priority) + " " + function + "() " + text;
}

std::vector<std::string> ProbeRun::eventsOf(size_t command) const {
    return command < events.size() ? events[command] : std::vector<std::string>{};
}

namespace {

// Whether "P function() text" of `l` equals `b` (or starts with it), without
// building the string: some runs have hundreds of thousands of lines.
bool briefMatches(const LogLine& l, const std::string& b, bool prefixOnly) {
    // For "D f() x" the head is 2 + 1 + 3 = 6 characters, which leaves 1 for the text. The size
    // check comes first, so the character accesses after it stay in range.
    const size_t head = 2 + l.function.size() + 3;  // "P " function "() "
    if (b.size() < head || b[0] != l.priority || b[1] != ' ' ||
        b.compare(2, l.function.size(), l.function) != 0 ||
        b.compare(2 + l.function.size(), 3, "() ") != 0) {
        return false;
    }
    const size_t rest = b.size() - head;
    // With prefixOnly an empty rest matches every text of that function and priority.
    if (prefixOnly) return l.text.size() >= rest && l.text.compare(0, rest, b, head, rest) == 0;
    return l.text.size() == rest && l.text.compare(0, rest, b, head, rest) == 0;
}

}  // namespace

size_t ProbeRun::countBrief(const std::string& b) const {
    size_t n = 0;
    for (const LogLine& l : logs) n += briefMatches(l, b, false) ? 1 : 0;
    return n;
}

size_t ProbeRun::countBriefPrefix(const std::string& prefix) const {
    size_t n = 0;
    for (const LogLine& l : logs) n += briefMatches(l, prefix, true) ? 1 : 0;
    return n;
}

DeviceTree::DeviceTree() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    std::string templ = base + "/zelt-device-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << templ << ": " << std::strerror(errno);
    }
    root_ = buf.data();
    makeDirs(root_ + "/odm");
    makeDirs(root_ + "/vendor");
}

DeviceTree::~DeviceTree() {
    // FTW_DEPTH visits the contents before their folder, which remove can delete only when empty.
    // FTW_PHYS doesn't follow symbolic links, so a link is removed and its target outside the tree
    // is left alone.
    if (!root_.empty()) nftw(root_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void DeviceTree::writeFile(const std::string& relative, const std::string& content) const {
    writeWhole(root_ + "/" + relative, content);
}

void DeviceTree::setConfigLib(ConfigLib lib) {
    const std::string dest = root_ + zelt_test::kConfigLibPath;
    // The previous library goes first in every case, so a tree can be switched from one variant to
    // another, or back to none.
    std::remove(dest.c_str());
    if (lib == ConfigLib::Absent) return;
    writeWhole(dest, readFile(lib == ConfigLib::Complete ? ZELT_CONFIG_COMPLETE
                                                         : ZELT_CONFIG_VERSION_ONLY));
}

void DeviceTree::setModuleTable(const std::string& table) {
    writeWhole(root_ + zelt_test::kModuleTablePath, table);
}

void DeviceTree::setSettings(const std::string& content) {
    writeWhole(settingsHostPath(), content);
}

std::string DeviceTree::settingsHostPath() const {
    return root_ + zelt_test::kSettingsPath;
}

// The failure is non-fatal: the caller carries on with an empty string, which is also what an
// empty file gives.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

ProbeRun runInSandbox(const DeviceTree& tree, const std::vector<std::string>& argv,
                      const RunOptions& options) {
    std::vector<std::string> extra;
    if (options.trace) extra.push_back("ZELT_CAMERA_CONFIG_TRACE=1");
    for (const auto& kv : options.env) extra.push_back(kv.first + "=" + kv.second);
    zelt_test::CapturedRun captured = zelt_test::runCaptured(
        zelt_test::inSandbox(tree.root(), argv), zelt_test::testEnvironment(extra));

    ProbeRun run;
    run.exitCode = captured.exitCode;
    run.out = std::move(captured.out);
    run.err = std::move(captured.err);
    // Both parsing steps read from run, so the captured text has to be moved in before them.
    run.outLines = splitLines(run.out);
    parseErr(run);
    return run;
}

ProbeRun runProbe(const DeviceTree& tree, const std::vector<std::string>& args,
                  const RunOptions& options) {
    std::vector<std::string> argv{ZELT_DEVICE_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    return runInSandbox(tree, argv, options);
}

::testing::AssertionResult wellFormed(const ProbeRun& run) {
    // The exit code is tested first because a failed run often explains odd output as well; the
    // quoted stderr is cut to 4000 characters to keep the message readable.
    if (run.exitCode != 0) {
        return ::testing::AssertionFailure() << "exit code " << run.exitCode << "\nstderr:\n"
                                             << run.err.substr(0, 4000);
    }
    if (!run.malformed.empty()) {
        return ::testing::AssertionFailure() << "log line without the prefix shape: "
                                             << run.malformed.front();
    }
    if (!run.otherErr.empty()) {
        return ::testing::AssertionFailure() << "unexpected line on stderr: " << run.otherErr.front();
    }
    for (const LogLine& l : run.logs) {
        if (l.file != zelt_test::kLogSourceFile) {
            return ::testing::AssertionFailure() << "log line from file " << l.file;
        }
    }
    return ::testing::AssertionSuccess();
}

// Items are inserted as they are, without escaping, so markup in an item reaches the file
// unchanged. An empty list still writes the array, with nothing in it. The neighbouring entries
// give a reader something to pass over before and after it.
std::string settingsWithItems(const std::vector<std::string>& items) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<resources>\n"
        "    <bool name=\"config_dualCameraEnabled\">true</bool>\n"
        "    <string-array name=\"frontCameraInfo\">\n"
        "        <item>FRONT_MAIN</item>\n"
        "    </string-array>\n"
        "    <string-array name=\"sharedCameraInfo\">\n";
    for (const std::string& item : items) s += "        <item>" + item + "</item>\n";
    s += "    </string-array>\n"
         "    <integer name=\"config_cameraCount\">4</integer>\n"
         "</resources>\n";
    return s;
}

}  // namespace zelt_device
