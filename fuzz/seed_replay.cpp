// A main() for a libFuzzer target without libFuzzer: runs the target on every
// file named (a folder: every regular file in it, in name order), and on
// every prefix of each, since a text cut short is where a scanner that waits
// for more bytes goes wrong. With --prefixes-up-to=BYTES, a file longer than
// that runs whole only (for a target that costs much per byte). Built without
// exceptions, like the target, so it runs in every build, under the emulator
// on a cross build. Exits 0 after all inputs (the target aborts on a finding,
// and the replay then says which input it was on), 2 when an input cannot be
// read.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The input being run, for the line written when the target aborts: the
// file's name and the prefix's length, in decimal, set before each run.
char gRunning[4096];
size_t gRunningLength = 0;

void sayWhichInput(int signal) {
    static const char kHead[] = "seed replay: aborted on ";
    ssize_t ignored = write(STDERR_FILENO, kHead, sizeof kHead - 1);
    ignored = write(STDERR_FILENO, gRunning, gRunningLength);
    (void)ignored;
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void setRunning(const std::string& file, size_t n, size_t of) {
    const int made =
        std::snprintf(gRunning, sizeof gRunning, "%s, its first %zu of %zu bytes\n", file.c_str(), n, of);
    gRunningLength = made < 0 ? 0 : std::min(static_cast<size_t>(made), sizeof gRunning - 1);
}

bool readWhole(const std::string& path, std::string& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// The files `path` stands for; false when it is neither a file nor a folder.
bool inputsOf(const std::string& path, std::vector<std::string>& files) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode)) {
        files.push_back(path);
        return true;
    }
    if (!S_ISDIR(st.st_mode)) return false;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return false;
    std::vector<std::string> found;
    while (const dirent* e = readdir(dir)) {
        const std::string file = path + "/" + e->d_name;
        if (e->d_name[0] != '.' && stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) found.push_back(file);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    size_t prefixesUpTo = SIZE_MAX;
    static const char kPrefixes[] = "--prefixes-up-to=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kPrefixes, sizeof kPrefixes - 1) == 0) {
            char* end = nullptr;
            prefixesUpTo = std::strtoull(argv[i] + sizeof kPrefixes - 1, &end, 10);
            if (end == argv[i] + sizeof kPrefixes - 1 || *end != '\0') {
                std::fprintf(stderr, "%s: %s: not a number of bytes\n", argv[0], argv[i]);
                return 2;
            }
            continue;
        }
        if (!inputsOf(argv[i], files)) {
            std::fprintf(stderr, "%s: %s: not a file or folder\n", argv[0], argv[i]);
            return 2;
        }
    }
    signal(SIGABRT, sayWhichInput);
    unsigned long long runs = 0;
    for (const std::string& file : files) {
        std::string text;
        if (!readWhole(file, text)) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.c_str());
            return 2;
        }
        // A copy of exactly `n` bytes each time, so that a read past the
        // prefix is a read past the input for the sanitizers too.
        for (size_t n = text.size() <= prefixesUpTo ? 0 : text.size(); n <= text.size(); ++n) {
            const std::vector<uint8_t> input(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
            setRunning(file, n, text.size());
            LLVMFuzzerTestOneInput(input.data(), input.size());
            ++runs;
        }
    }
    std::printf("%s: %zu file(s), %llu input(s) (every prefix of each%s), no finding\n", argv[0],
                files.size(), runs, prefixesUpTo == SIZE_MAX ? "" : " up to the bound, longer ones whole");
    return files.empty() ? 2 : 0;
}
