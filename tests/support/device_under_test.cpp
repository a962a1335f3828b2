/*
 * Builds temporary device trees, runs programs over them in the sandbox and sorts what they print
 * into records a test can check. A run goes from a Device through the sandbox and emulator
 * prefixes to runCommand, which starts the child with a filtered environment and returns its exit
 * code and both streams. withLibraryLog then takes that result and divides stderr into log lines,
 * traces and leftovers, and wellFormed judges the parsed form. File and spawn errors are reported
 * as non-fatal GoogleTest failures, so the calling code carries on after them.
 */
#include "device_under_test.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

// POSIX leaves it to the program to declare this variable itself.
extern char** environ;

namespace zelt_test {

namespace fs = std::filesystem;

namespace {

// An empty TMPDIR counts as unset; otherwise the templates built from it would start at the root
// folder.
std::string tempBase() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

void writeWhole(const fs::path& path, const std::string& content) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        ADD_FAILURE() << "mkdir " << path.parent_path() << ": " << ec.message();
        return;
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so a write that fails only at that point still sets the stream's
    // error state before the check below.
    f.close();
    if (!f) ADD_FAILURE() << "cannot write " << path;
}

// fs::remove sets no error for a path that does not exist, so removing an absent file passes
// quietly.
void removeIfThere(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) ADD_FAILURE() << "cannot remove " << path << ": " << ec.message();
}

// `command` inside the sandbox over `tree`, behind the emulator when the
// build is a cross build.
std::vector<std::string> inSandbox(const std::string& tree, const std::vector<std::string>& command) {
    // The emulator goes after the "--", as part of the command: the sandbox tool itself is started
    // directly on the host, and only the program under test is emulated.
    std::vector<std::string> argv{ZELT_TEST_SANDBOX, tree, "--"};
    const std::vector<std::string> program = behindEmulator(command);
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
}

// An unlinked temporary file for one of the child's output streams. A file
// rather than a pipe: some scenarios log hundreds of thousands of lines, and
// a pipe would cost a wake-up of this process for nearly every one of them.
int captureFile() {
    std::string path = tempBase() + "/zelt-test-out-XXXXXX";
    // mkostemp writes the chosen name over the X's, hence the mutable string. O_CLOEXEC keeps this
    // descriptor out of the child, which gets only the copies made on 1 and 2.
    const int fd = mkostemp(&path[0], O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "mkostemp " << path << ": " << std::strerror(errno);
        return -1;
    }
    // With the name gone, the data lives until the last descriptor closes, so no file is left
    // behind even if the test process dies.
    unlink(path.c_str());
    return fd;
}

std::string readCapture(int fd) {
    std::string text;
    // The child wrote through a duplicate of this descriptor and so moved the shared file offset;
    // without the rewind, reading would begin at the end.
    if (lseek(fd, 0, SEEK_SET) != 0) {
        ADD_FAILURE() << "lseek: " << std::strerror(errno);
        return text;
    }
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return text;
}

}  // namespace

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConfigLib. With no default case, a compiler that checks switches can point out an enumerator
// added later.
void PrintTo(ConfigLib lib, std::ostream* os) {
    switch (lib) {
        case ConfigLib::None:
            *os << "None";
            break;
        case ConfigLib::VersionOnly:
            *os << "VersionOnly";
            break;
        case ConfigLib::Complete:
            *os << "Complete";
            break;
        case ConfigLib::NameOnly:
            *os << "NameOnly";
            break;
        case ConfigLib::Unresolved:
            *os << "Unresolved";
            break;
    }
}

// ---------------------------------------------------------------------------
// Device

Device::Device(Contents contents) {
    std::string templ = tempBase() + "/zelt-device-XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << templ << ": " << std::strerror(errno);
        return;
    }
    // Set only once the folder exists. An empty root_ tells the destructor that there is nothing
    // to remove.
    root_ = templ;
    std::error_code ec;
    if (contents == Contents::Example) {
        fs::copy(ZELT_TEST_EXAMPLE_TREE, root_, fs::copy_options::recursive, ec);
        if (ec) ADD_FAILURE() << "copying " << ZELT_TEST_EXAMPLE_TREE << ": " << ec.message();
    }
    // create_directories accepts folders that already exist, so after the example copy this adds
    // only what the copy did not bring.
    for (const char* part : {"odm", "vendor"}) {
        fs::create_directories(fs::path(root_) / part, ec);
        if (ec) ADD_FAILURE() << "mkdir " << root_ << "/" << part << ": " << ec.message();
    }
}

Device::~Device() {
    if (root_.empty()) return;
    std::error_code ec;
    // The error code overload does not throw for file system errors, which matters in a
    // destructor; a failed removal is not reported.
    fs::remove_all(root_, ec);
}

// A moved-from string may still hold its old value. Clearing it leaves one owner, so the source's
// destructor cannot delete the tree the new object uses.
Device::Device(Device&& other) noexcept : root_(std::move(other.root_)) { other.root_.clear(); }

std::string Device::hostPath(const std::string& devicePath) const {
    // Both "/odm/a" and "odm/a" give root_ + "/odm/a"; an empty path gives the root with a
    // trailing slash.
    return devicePath.empty() || devicePath[0] != '/' ? root_ + "/" + devicePath : root_ + devicePath;
}

Device& Device::configLib(ConfigLib lib) {
    const fs::path dest = hostPath(kConfigLibPath);
    // The old library must go first, because copy_file without an overwrite option reports an
    // error when the destination exists. This also lets a test switch libraries on the same
    // Device.
    removeIfThere(dest);
    if (lib == ConfigLib::None) return *this;
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    const char* source = ZELT_TEST_CONFIG_LIB_COMPLETE;
    switch (lib) {
        case ConfigLib::VersionOnly:
            source = ZELT_TEST_CONFIG_LIB_VERSION_ONLY;
            break;
        case ConfigLib::NameOnly:
            source = ZELT_TEST_CONFIG_LIB_NAME_ONLY;
            break;
        case ConfigLib::Unresolved:
            source = ZELT_TEST_CONFIG_LIB_UNRESOLVED;
            break;
        // Only Complete gets here, since None has already returned; it keeps the initial source.
        default:
            break;
    }
    fs::copy_file(source, dest, ec);
    if (ec) ADD_FAILURE() << "installing the camera configuration stand-in: " << ec.message();
    return *this;
}

Device& Device::moduleTable(const std::string& table) { return writeFile(kModuleTablePath, table); }

Device& Device::settings(const std::string& content) { return writeFile(kSettingsPath, content); }

Device& Device::removeSettings() {
    removeIfThere(hostPath(kSettingsPath));
    return *this;
}

Device& Device::writeFile(const std::string& devicePath, const std::string& content) {
    writeWhole(hostPath(devicePath), content);
    return *this;
}

CapturedRun Device::run(const std::vector<std::string>& argv, const RunOptions& options) const {
    std::vector<std::string> extra;
    if (options.trace) extra.push_back(std::string(kConfigTraceVariable) + "=1");
    // testEnvironment filters only the inherited variables, so a log level or trace switch given
    // in options.env reaches the program.
    extra.insert(extra.end(), options.env.begin(), options.env.end());
    return runCommand(inSandbox(root_, argv), testEnvironment(extra));
}

// ---------------------------------------------------------------------------
// ScratchDir

ScratchDir::ScratchDir() {
    std::string templ = tempBase() + "/zelt-scratch-XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << templ << ": " << std::strerror(errno);
        return;
    }
    root_ = templ;
}

ScratchDir::~ScratchDir() {
    if (root_.empty()) return;
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::string ScratchDir::write(const std::string& name, const std::string& content) const {
    const std::string path = root_ + "/" + name;
    writeWhole(path, content);
    return path;
}

// ---------------------------------------------------------------------------
// Sandbox check

const SandboxCheck& sandboxCheck() {
    // The static is initialised once, even with several threads, so later callers share the first
    // outcome. If the sandbox cannot be spawned at all, exitCode stays -1, which the skip macro
    // treats as a failure and not as a skip.
    static const SandboxCheck check = [] {
        // `true` is a host program: no emulator in front of it.
        const Device empty;
        const CapturedRun r = runCommand({ZELT_TEST_SANDBOX, empty.root(), "--", "true"}, testEnvironment());
        return SandboxCheck{r.exitCode, r.err};
    }();
    return check;
}

// ---------------------------------------------------------------------------
// Running

std::vector<std::string> behindEmulator(const std::vector<std::string>& command) {
    // The macro supplies its items with their trailing commas, or nothing on a native build. The
    // array then holds just the nullptr and the command comes back unchanged.
    static const char* const kEmulator[] = {ZELT_TEST_EMULATOR_ITEMS nullptr};
    std::vector<std::string> argv;
    for (const char* const* item = kEmulator; *item != nullptr; ++item) argv.push_back(*item);
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

std::vector<std::string> testEnvironment(const std::vector<std::string>& extra) {
    // The "=" belongs to the match, so a variable whose name merely begins with this one is kept.
    const std::string level = std::string(kLogLevelVariable) + "=";
    const std::string trace = std::string(kConfigTraceVariable) + "=";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string kv = *e;
        // rfind with position 0 can match only at the start, which makes it a prefix test that
        // does not search the rest of the string.
        if (kv.rfind(level, 0) == 0 || kv.rfind(trace, 0) == 0) continue;
        env.push_back(kv);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// argv must not be empty. When a capture file or the spawn fails, the result keeps exitCode -1 and
// empty output.
CapturedRun runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    CapturedRun run;
    const int outFd = captureFile();
    const int errFd = captureFile();
    if (outFd < 0 || errFd < 0) {
        if (outFd >= 0) close(outFd);
        if (errFd >= 0) close(errFd);
        return run;
    }
    std::vector<char*> cargv;
    // These pointers borrow from argv, and those below from env, so both vectors must stay
    // unchanged until the spawn is done. The cast only satisfies the signature of posix_spawn.
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    std::vector<char*> cenv;
    for (const std::string& kv : env) cenv.push_back(const_cast<char*>(kv.c_str()));
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicates on 1 and 2 do not inherit the close-on-exec flag, so they survive into the
    // program.
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] has to be a path. It returns the error number
    // directly, which is why rc and not errno is printed below.
    const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "posix_spawn " << argv[0] << ": " << std::strerror(rc);
    } else {
        int status = 0;
        // A signal handled by this process can interrupt the wait; giving up then would leave the
        // child unreaped and its output incomplete.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Without WUNTRACED, waitpid reports only ended children, so one that did not exit was
        // killed by a signal: signal 11 gives 128 + 11 = 139.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Read only after the child has ended. The streams sit in separate files, so the order
        // between a stdout line and a stderr line is not known.
        run.out = readCapture(outFd);
        run.err = readCapture(errFd);
    }
    close(outFd);
    close(errFd);
    return run;
}

// ---------------------------------------------------------------------------
// Parsing what a run printed

namespace {

// A final newline does not add an empty line: "a\nb" and "a\nb\n" both give two lines, while
// "a\n\n" gives "a" and an empty one.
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

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes bytes shaped like `shape` ('9' a digit, anything else itself).
bool takeShape(std::string_view s, size_t& pos, const char* shape) {
    // On a mismatch pos stays where matching stopped, so callers must give up on the line and not
    // try another shape from there.
    for (; *shape != '\0'; ++shape, ++pos) {
        if (pos >= s.size()) return false;
        if (*shape == '9' ? !isDigit(s[pos]) : s[pos] != *shape) return false;
    }
    return true;
}

bool takeNumber(std::string_view s, size_t& pos) {
    const size_t start = pos;
    while (pos < s.size() && isDigit(s[pos])) ++pos;
    // At least one digit is required; the loop alone would also accept none.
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
    // The shape above took one space; this takes the padding that aligns the process id. The same
    // happens before the thread id.
    skipSpaces(l, pos);
    if (!takeNumber(l, pos) || !takeShape(l, pos, " ")) return false;
    skipSpaces(l, pos);
    if (!takeNumber(l, pos) || !takeShape(l, pos, " ")) return false;
    // Just one space was taken after the thread id, so further leading spaces stay part of the
    // message.
    message = l.substr(pos);
    return true;
}

// The library's own prefix: "file.cpp:LINE function() ", then the text.
bool splitPrefix(std::string_view m, LogLine& line) {
    const size_t colon = m.find(':');
    // A colon index of 5 is the smallest that fits, as in "a.cpp:", with one character before the
    // extension.
    if (colon == std::string::npos || colon < 5 || m.substr(colon - 4, 4) != ".cpp") {
        return false;
    }
    for (size_t i = 0; i < colon; ++i) {
        // The casts to unsigned char are needed because the ctype functions are undefined for
        // negative values, which bytes above 127 can be in a plain char.
        const char c = m[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-')) {
            return false;
        }
    }
    size_t pos = colon + 1;
    // Refuses line number 0 and leading zeros.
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
    // The fields are filled only after every check has passed, so a refused message leaves `line`
    // untouched. For "a.cpp:12 f() hi", numStart is 6 and fnStart 9, so the number has 9 - 1 - 6 =
    // 2 digits, and the text is "hi".
    line.file = std::string(m.substr(0, colon));
    line.line = std::atoi(std::string(m.substr(numStart, fnStart - 1 - numStart)).c_str());
    line.function = std::string(m.substr(fnStart, fnEnd - fnStart));
    line.text = std::string(m.substr(pos));
    return true;
}

// Whether "P function() text" of `l` equals `b` (or starts with it), without
// building the string: some runs have hundreds of thousands of lines.
bool briefMatches(const LogLine& l, const std::string& b, bool prefixOnly) {
    // For "D f() hi" the head is 2 + 1 + 3 = 6 bytes, leaving 2 for the text.
    const size_t head = 2 + l.function.size() + 3;  // "P " function "() "
    // The length test must come first: it makes the indexing valid and keeps compare from throwing
    // on a start position past the end. A prefix shorter than the head therefore never matches.
    if (b.size() < head || b[0] != l.priority || b[1] != ' ' ||
        b.compare(2, l.function.size(), l.function) != 0 || b.compare(2 + l.function.size(), 3, "() ") != 0) {
        return false;
    }
    const size_t rest = b.size() - head;
    if (prefixOnly) return l.text.size() >= rest && l.text.compare(0, rest, b, head, rest) == 0;
    return l.text.size() == rest && l.text.compare(0, rest, b, head, rest) == 0;
}

}  // namespace

// briefMatches compares against this same layout piece by piece, so the two must change together.
std::string LogLine::brief() const { return std::string(1, priority) + " " + function + "() " + text; }

std::vector<std::string> LoggedRun::eventsOf(size_t command) const {
    return command < events.size() ? events[command] : std::vector<std::string>{};
}

size_t LoggedRun::countBrief(const std::string& b) const {
    size_t n = 0;
    for (const LogLine& l : logs) n += briefMatches(l, b, false) ? 1 : 0;
    return n;
}

size_t LoggedRun::countBriefPrefix(const std::string& prefix) const {
    size_t n = 0;
    for (const LogLine& l : logs) n += briefMatches(l, prefix, true) ? 1 : 0;
    return n;
}

LoggedRun withLibraryLog(CapturedRun captured, std::string_view commandMarker) {
    LoggedRun run;
    // Moves the exit code and both streams into the base part of the result; `captured` must not
    // be read after this.
    static_cast<CapturedRun&>(run) = std::move(captured);
    run.outLines = splitLines(run.out);

    const std::string_view tracePrefix = kConfigTracePrefix;
    size_t command = 0;
    // Group 0 exists from the start and each marker adds one, so events[command] is valid
    // throughout the loop.
    run.events.assign(1, {});
    // The views below point into run.err, so it must not change during the loop. Whatever is kept
    // from them is copied into strings.
    const std::string_view err = run.err;
    for (size_t start = 0; start < err.size();) {
        size_t nl = err.find('\n', start);
        if (nl == std::string_view::npos) nl = err.size();
        const std::string_view l = err.substr(start, nl - start);
        start = nl + 1;
        // An empty marker would match every line, hence the first test. substr shortens its count
        // at the end of the view, so lines shorter than the marker are fine.
        if (!commandMarker.empty() && l.substr(0, commandMarker.size()) == commandMarker) {
            ++command;
            run.events.emplace_back();
            continue;
        }
        if (l.substr(0, tracePrefix.size()) == tracePrefix) {
            run.events[command].push_back("T " + std::string(l.substr(tracePrefix.size())));
            ++run.traceCount;
            continue;
        }
        std::string_view tag, message;
        char prio = '?';
        if (splitLogLine(l, tag, prio, message) && tag == kLogTag) {
            LogLine line;
            // A tagged line that fails here goes to `malformed` alone and leaves no entry in logs
            // or events.
            if (!splitPrefix(message, line)) {
                run.malformed.emplace_back(l);
                continue;
            }
            line.priority = prio;
            line.tag = std::string(tag);
            line.command = command;
            // brief() has to be taken before the line is moved into logs on the next statement.
            run.events[command].push_back(line.brief());
            run.logs.push_back(std::move(line));
            continue;
        }
        // The tag somewhere in a line that did not parse as a log line suggests a damaged one, so
        // it is kept apart from unrelated stderr output.
        if (l.find(kLogTag) != std::string_view::npos) {
            run.malformed.emplace_back(l);
        } else {
            run.otherErr.emplace_back(l);
        }
    }
    return run;
}

::testing::AssertionResult wellFormed(const LoggedRun& run) {
    // The exit code is checked first, because a crash may also cut the log short; the message then
    // shows up to 4000 bytes of stderr.
    if (run.exitCode != 0) {
        return ::testing::AssertionFailure() << "exit code " << run.exitCode << "\nstderr:\n"
                                             << run.err.substr(0, 4000);
    }
    if (!run.malformed.empty()) {
        return ::testing::AssertionFailure()
               << "log line without the prefix shape: " << run.malformed.front();
    }
    if (!run.otherErr.empty()) {
        return ::testing::AssertionFailure() << "unexpected line on stderr: " << run.otherErr.front();
    }
    for (const LogLine& l : run.logs) {
        if (l.file != kLogSourceFile) {
            return ::testing::AssertionFailure() << "log line from file " << l.file;
        }
    }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Files

std::string settingsWithItems(const std::vector<std::string>& items) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<resources>\n"
        "    <bool name=\"config_dualCameraEnabled\">true</bool>\n"
        "    <string-array name=\"frontCameraInfo\">\n"
        "        <item>FRONT_MAIN</item>\n"
        "    </string-array>\n"
        "    <string-array name=\"sharedCameraInfo\">\n";
    // Items are inserted without XML escaping, so markup characters in them reach the file as they
    // are. An empty list still writes the array, just without items, which differs from having no
    // settings file.
    for (const std::string& item : items) s += "        <item>" + item + "</item>\n";
    s += "    </string-array>\n"
         "    <integer name=\"config_cameraCount\">4</integer>\n"
         "</resources>\n";
    return s;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::ostringstream s;
    // For an empty file this insertion sets the fail state of `s`, but str() still returns the
    // empty content, so an empty file is not an error.
    s << f.rdbuf();
    return s.str();
}

}  // namespace zelt_test
