// File reading and input generation shared by the benchmark and the peak
// memory helper.
#ifndef ZELT_BENCH_IO_H
#define ZELT_BENCH_IO_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelt_bench {

// The items every generated file must yield, in order.
const std::vector<std::string>& expectedItems();

// A resource file of about `targetBytes` bytes: many strings, booleans,
// integers, integer-arrays, comments and string-arrays, with the one
// sharedCameraInfo string-array (small body) about 98% of the way in, so a
// search for it has to cross nearly the whole file.
std::string makeRealisticSettings(size_t targetBytes);

// The same file written to `path` as it is made, in pieces of a few MiB
// (`written`, when set, sees each piece once written), so that it never
// needs memory of its size; returns its size. Throws std::runtime_error when
// it cannot be written.
size_t writeRealisticSettings(const std::string& path, size_t targetBytes,
                              const std::function<void(const char* piece, size_t length)>& written = {});

// The sharedCameraInfo array near the top of the file, and inside one of its
// items a run of `runBytes` whitespace bytes followed by a '<' that does not
// start "</item>". Backtracking regex engines recurse or retry per byte of
// that run.
std::string makeHostileSettings(size_t runBytes);

// Writes `content` to `path`; throws std::runtime_error on failure.
void writeFile(const std::string& path, const std::string& content);

// Peak resident set size of this process in KiB (VmHWM, else ru_maxrss).
long peakRssKiB();

}  // namespace zelt_bench

#endif  // ZELT_BENCH_IO_H
