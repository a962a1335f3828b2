/*
 * Generates the XML inputs for the benchmarks, writes them to disk and reports the process's peak
 * memory. A single generator builds the realistic file piece by piece and hands each piece to a
 * callback, so the in-memory and on-disk variants share the same element logic and differ only in
 * what they do with a piece. The hostile text is built whole in memory. Failed writes surface as
 * exceptions, while a failed memory reading comes back as -1.
 */
#include "bench_io.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zelt_bench {

const std::vector<std::string>& expectedItems() {
    static const std::vector<std::string> items{"REAR_MASTER", "REAR_TELE"};
    return items;
}

namespace {

// Fixed-seed generator: the same files on every run and every machine.
struct XorShift {
    // Must not be zero: shifts and XORs of zero give zero, so the sequence would never leave it.
    uint64_t s = 0x9e3779b97f4a7c15ull;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // Yields 0 to n - 1; n must not be zero, since it is the divisor.
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

const char* const kWords[] = {"preview", "capture", "video", "hdr",    "night", "portrait",
                              "zoom",    "flash",   "focus", "stabil", "raw",   "burst",
                              "sensor",  "lens",    "aec",   "awb",    "af",    "isp"};
const char* const kItems[] = {"PREVIEW_1080P", "VIDEO_4K_60", "HDR_ON",      "ZSL",
                              "NIGHT_MODE",    "EIS",         "OIS",         "RAW10",
                              "YUV_420_888",   "JPEG",        "FACE_DETECT", "AF_CONTINUOUS"};

std::string word(XorShift& r) { return kWords[r.below(sizeof(kWords) / sizeof(kWords[0]))]; }

// The serial keeps names distinct even when the same two words are drawn again. It is padded to
// six digits and grows beyond that; the buffer has room for 14 digits.
std::string resourceName(XorShift& r, size_t serial) {
    char n[16];
    std::snprintf(n, sizeof(n), "_%06zu", serial);
    return "config_camera_" + word(r) + "_" + word(r) + n;
}

// The name is built before the kind is chosen, so a comment element also uses up a serial and the
// draws for its words. Draws 4, 5 and 6 reach the default, giving string-arrays three chances in
// seven.
void appendElement(std::string& out, XorShift& r, size_t serial) {
    const std::string name = resourceName(r, serial);
    switch (r.below(7)) {
        case 0:
            out += "    <string name=\"" + name + "\">" + word(r) + "_" + word(r) + "</string>\n";
            break;
        case 1:
            out += "    <bool name=\"" + name + "\">" + (r.below(2) ? "true" : "false") + "</bool>\n";
            break;
        case 2:
            out += "    <integer name=\"" + name + "\">" + std::to_string(r.below(100000)) + "</integer>\n";
            break;
        case 3: {
            out += "    <integer-array name=\"" + name + "\">\n";
            // The count is drawn once, in the initializer, and gives 2 to 7 items; in the
            // condition it would be redrawn on every pass.
            for (size_t i = 0, n = 2 + r.below(6); i < n; ++i) {
                out += "        <item>" + std::to_string(r.below(4096)) + "</item>\n";
            }
            out += "    </integer-array>\n";
            break;
        }
        case 4:
            out += "    <!-- " + word(r) + " " + word(r) + " tuning for " + word(r) + " -->\n";
            break;
        default: {  // string-arrays are the most common element
            out += "    <string-array name=\"" + name + "\">\n";
            for (size_t i = 0, n = 2 + r.below(8); i < n; ++i) {
                out += "        <item>" + std::string(kItems[r.below(sizeof(kItems) / sizeof(kItems[0]))]) +
                       "</item>\n";
            }
            out += "    </string-array>\n";
            break;
        }
    }
}

const char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<!-- Product settings of the camera subsystem. -->\n"
    "<resources xmlns:xliff=\"urn:oasis:names:tc:xliff:document:1.2\">\n";
const char kFooter[] = "</resources>\n";

// Written the way product files do it: spacing around '=', CR LF and a tab
// around one item.
const char kSharedArray[] =
    "    <string-array name = \"sharedCameraInfo\" >\n"
    "        <item>REAR_MASTER</item>\n"
    "        <item>\tREAR_TELE\r\n        </item>\n"
    "    </string-array>\n";

// The realistic file in pieces of about kGeneratedPiece bytes, each handed
// to `emit` as it is made, so that a file larger than memory can be written.
constexpr size_t kGeneratedPiece = 4u << 20;

void generateRealisticSettings(size_t targetBytes, const std::function<void(const std::string&)>& emit) {
    XorShift r;
    std::string out;
    out.reserve(std::min(targetBytes, kGeneratedPiece) + 4096);
    size_t emitted = 0;
    // Runs only between whole elements, so a piece never splits one and may slightly exceed
    // kGeneratedPiece. The buffer is reused afterwards, so `emit` must not keep a reference to it.
    const auto flushFull = [&] {
        if (out.size() < kGeneratedPiece) return;
        emit(out);
        emitted += out.size();
        out.clear();
    };
    out += kHeader;
    size_t serial = 0;
    // Dividing first keeps the product from exceeding targetBytes. For 65536 this gives 1310 * 49
    // = 64190.
    const size_t arrayAt = targetBytes / 50 * 49;
    while (emitted + out.size() < arrayAt) {
        appendElement(out, r, ++serial);
        flushFull();
    }
    out += kSharedArray;
    // Counts the footer without its terminating NUL. The file therefore ends at or just past the
    // target, or well past it when the target is smaller than the fixed parts.
    while (emitted + out.size() + sizeof(kFooter) - 1 < targetBytes) {
        appendElement(out, r, ++serial);
        flushFull();
    }
    out += kFooter;
    emit(out);
}

}  // namespace

std::string makeRealisticSettings(size_t targetBytes) {
    std::string text;
    text.reserve(targetBytes + 4096);
    generateRealisticSettings(targetBytes, [&text](const std::string& piece) { text += piece; });
    return text;
}

size_t writeRealisticSettings(const std::string& path, size_t targetBytes,
                              const std::function<void(const char* piece, size_t length)>& written) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    size_t bytes = 0;
    generateRealisticSettings(targetBytes, [&](const std::string& piece) {
        f.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (written) written(piece.data(), piece.size());
        bytes += piece.size();
    });
    f.close();
    // Stream errors persist, so this one check after close covers the open, every write and the
    // final flush.
    if (!f) throw std::runtime_error("cannot write " + path);
    return bytes;
}

std::string makeHostileSettings(size_t runBytes) {
    XorShift r;
    std::string out = kHeader;
    out +=
        "    <string-array name=\"sharedCameraInfo\">\n"
        "        <item>REAR_MASTER</item>\n"
        "        <item>";
    // Mostly spaces, with the other pattern whitespace bytes mixed in.
    static const char kSpace[] = {' ', ' ', ' ', ' ', '\t', '\n', '\r', '\v', '\f'};
    const size_t start = out.size();
    out.resize(start + runBytes);
    // kSpace is a plain char list without a NUL, so sizeof is exactly its nine choices.
    for (size_t i = 0; i < runBytes; ++i) out[start + i] = kSpace[r.below(sizeof(kSpace))];
    out +=
        "<b>REAR_ULTRAWIDE</b></item>\n"
        "        <item>REAR_TELE</item>\n"
        "    </string-array>\n";
    out += kFooter;
    return out;
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    f.close();
    if (!f) throw std::runtime_error("cannot write " + path);
}

long peakRssKiB() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        long kib = -1;
        while (std::fgets(line, sizeof(line), f) != nullptr) {
            // The blank in the format skips whatever padding precedes the number.
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
        }
        std::fclose(f);
        if (kib >= 0) return kib;
    }
    struct rusage ru;
    // Linux reports ru_maxrss in KiB, so no conversion is needed.
    if (getrusage(RUSAGE_SELF, &ru) == 0) return ru.ru_maxrss;
    return -1;
}

}  // namespace zelt_bench
