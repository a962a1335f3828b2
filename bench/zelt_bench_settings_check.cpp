// Benchmarks of zelt-settings-check's work on one file (both readings, the
// comparison and the JSON report), on 16 MiB inputs: a realistic resource
// file, the same with a multi-megabyte whitespace run inside an item of the
// sharedCameraInfo array, one item holding a 16 MiB run of XML white space
// (past libxml2's limit for one text), and one item holding a 16 MiB run of
// all six \s bytes before a stray '<' (vertical tab and form feed are errors
// in XML, one every few bytes). Beside them, the floors: reading the file whole, and libxml2
// parsing it into a tree and freeing it.
//
//   zelt-bench-settings-check [--benchmark_...]
//
// Inputs are generated at start into a fresh folder under /tmp, removed at
// exit. The context lines give each input's size and what the checker found.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_io.h"
#include "zelt_settingsComparison.h"
#include "zelt_wholeFile.h"

namespace {

struct Input {
    std::string name;
    std::string path;
};

std::vector<Input> gInputs;

// The realistic file with a whitespace run of `runBytes` spliced into the
// sharedCameraInfo array's first item, before its text: the size stays
// about `totalBytes`. Under libxml2's 10,000,000-byte limit for one text.
std::string realisticWithRun(size_t totalBytes, size_t runBytes) {
    std::string text = zelt_bench::makeRealisticSettings(totalBytes - runBytes);
    const size_t item = text.find("<item>", text.find("\"sharedCameraInfo\""));
    static const char kSpace[] = {' ', ' ', ' ', '\t', '\n', '\r'};
    std::string run(runBytes, ' ');
    for (size_t i = 0; i < runBytes; ++i) run[i] = kSpace[(i * 7 + i / 13) % sizeof kSpace];
    text.insert(item + 6, run);
    return text;
}

// One item whose text is a 16 MiB run of space, tab, CR and LF, then
// REAR_TELE.
std::string xmlSpaceRun(size_t runBytes) {
    static const char kSpace[] = {' ', ' ', ' ', '\t', '\n', '\r'};
    std::string run(runBytes, ' ');
    for (size_t i = 0; i < runBytes; ++i) run[i] = kSpace[(i * 7 + i / 13) % sizeof kSpace];
    return "<?xml version=\"1.0\"?>\n<resources>\n<string-array name=\"sharedCameraInfo\">\n"
           "<item>REAR_MASTER</item>\n<item>" +
           run + "REAR_TELE</item>\n</string-array>\n</resources>\n";
}

void checkRow(benchmark::State& state, const Input* in) {
    size_t findings = 0;
    for (auto _ : state) {
        const zelt_settings_check::FileCheck check = zelt_settings_check::checkFile(in->path);
        if (!check.readable) {
            state.SkipWithError("cannot read input");
            return;
        }
        std::string json = zelt_settings_check::jsonReport(check);
        benchmark::DoNotOptimize(json);
        findings = check.findings.size();
    }
    state.counters["findings"] = static_cast<double>(findings);
}

void readRow(benchmark::State& state, const Input* in) {
    for (auto _ : state) {
        std::unique_ptr<char[]> text;
        size_t length = 0;
        if (!readWholeFile(in->path.c_str(), text, length)) {
            state.SkipWithError("cannot read input");
            return;
        }
        benchmark::DoNotOptimize(text.get());
        benchmark::ClobberMemory();
    }
}

// libxml2 with the checker's options, building its whole tree.
void libxml2Row(benchmark::State& state, const Input* in) {
    std::unique_ptr<char[]> text;
    size_t length = 0;
    readWholeFile(in->path.c_str(), text, length);
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(text.get(), static_cast<int>(length), in->path.c_str(), nullptr,
                                      XML_PARSE_NONET | XML_PARSE_RECOVER | XML_PARSE_NOERROR |
                                          XML_PARSE_NOWARNING | XML_PARSE_COMPACT | XML_PARSE_BIG_LINES);
        benchmark::DoNotOptimize(doc);
        if (doc != nullptr) xmlFreeDoc(doc);
    }
}

}  // namespace

int main(int argc, char** argv) {
    char dir[] = "/tmp/zelt-bench-check.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("zelt-bench-settings-check: mkdtemp");
        return 1;
    }
    if (!zelt_settings_check::initialise()) {
        std::fprintf(stderr, "zelt-bench-settings-check: out of memory\n");
        return 1;
    }
    const size_t k16MiB = 16u << 20;
    const struct {
        const char* name;
        std::string text;
    } made[] = {
        {"realistic_16MiB", zelt_bench::makeRealisticSettings(k16MiB)},
        {"run_8MiB_in_item_16MiB", realisticWithRun(k16MiB, 8u << 20)},
        {"xml_space_run_16MiB_in_item", xmlSpaceRun(k16MiB)},
        {"run_16MiB_before_stray_lt", zelt_bench::makeHostileSettings(k16MiB)},
    };
    for (const auto& m : made) {
        Input in{m.name, std::string(dir) + "/" + m.name + ".xml"};
        zelt_bench::writeFile(in.path, m.text);
        const zelt_settings_check::FileCheck check = zelt_settings_check::checkFile(in.path);
        std::string kinds;
        for (const zelt_settings_check::Finding& f : check.findings) {
            kinds += std::string(" ") + zelt_settings_check::kindName(f.kind);
        }
        benchmark::AddCustomContext("input " + in.name,
                                    std::to_string(m.text.size()) + " bytes; library items " +
                                        std::to_string(check.library.items.size()) + ", xml items " +
                                        std::to_string(check.xml.items.size()) +
                                        ", findings:" + (kinds.empty() ? std::string(" none") : kinds));
        gInputs.push_back(in);
    }
    for (const Input& in : gInputs) {
        const Input* p = &in;
        benchmark::RegisterBenchmark(("check/" + in.name).c_str(),
                                     [p](benchmark::State& s) { checkRow(s, p); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("read/" + in.name).c_str(), [p](benchmark::State& s) { readRow(s, p); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("libxml2_tree/" + in.name).c_str(),
                                     [p](benchmark::State& s) { libxml2Row(s, p); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    int rc = 0;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        rc = 1;
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
