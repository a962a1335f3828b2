// A main() for a libFuzzer target without libFuzzer: runs the target on every
// file named (a folder: every regular file in it, in name order), and on
// every prefix of each, since a text cut short is where a scanner that waits
// for more bytes goes wrong. Built without exceptions, like the target, so it
// runs in every build, under the emulator on a cross build. Exits 0 after all
// inputs (the target aborts on a finding), 2 when an input cannot be read.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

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
    for (int i = 1; i < argc; ++i) {
        if (!inputsOf(argv[i], files)) {
            std::fprintf(stderr, "%s: %s: not a file or folder\n", argv[0], argv[i]);
            return 2;
        }
    }
    unsigned long long runs = 0;
    for (const std::string& file : files) {
        std::string text;
        if (!readWhole(file, text)) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.c_str());
            return 2;
        }
        // A copy of exactly `n` bytes each time, so that a read past the
        // prefix is a read past the input for the sanitizers too.
        for (size_t n = 0; n <= text.size(); ++n) {
            const std::vector<uint8_t> input(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
            LLVMFuzzerTestOneInput(input.data(), input.size());
            ++runs;
        }
    }
    std::printf("%s: %zu file(s), %llu input(s) (every prefix of each), no finding\n", argv[0], files.size(),
                runs);
    return files.empty() ? 2 : 0;
}
