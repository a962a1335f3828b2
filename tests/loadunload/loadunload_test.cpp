// A thousand load/use/unload cycles of the library in one process.
//
// The work is done by zelt-loadunload-cycler, started inside platform/host/device-sandbox
// with a fixture device tree (product settings plus the complete camera
// configuration stand-in and its table), at log level 3. These tests read what
// it printed. One run serves every test of a process.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "device_under_test.h"

namespace {

constexpr int kCycles = 1000;
// Cycles before the heap baseline is taken: the first loads fill the dynamic
// loader's caches and bring in the camera configuration library for good.
constexpr int kWarmup = 20;
constexpr int kTotalCycles = kWarmup + kCycles;

const std::string kReadLine = zelt_test::lines::withoutPriority(zelt_test::lines::kRead);

// Items in listing order: tele before master, and one that is not a rear
// camera, so the type list's order and the filter both show.
const std::vector<std::string> kSharedItems{"REAR_TELE", "FRONT_MAIN", "REAR_MASTER"};

// The ultra-wide camera has a version but is not shared: it must stay out of
// the aggregate. Types 7 and 9 are unknown to the configuration library.
constexpr const char* kCameraTable =
    "0 0x11 MAIN_SENSOR\n"
    "2 0x42 WIDE_SENSOR\n"
    "3 0x24 TELE_SENSOR\n";

// What the cycler reports for the calls of one cycle with the fixture above;
// see runCycle() in loadunload_cycler.cpp for the order and the notation
// (flags are master, ultra-wide, tele, any; then the type list).
constexpr const char* kExpectedAnswers =
    "v0=1:0x11 v3=1:0x24 v7=0:0x00 n0=1:MAIN_SENSOR n9=0:untouched same=1 reg=1011/3,0 "
    "name3=1:TELE_SENSOR c1=1011/3,0 c2=1011/3,0 agg=1:0x35 agg40=1:0x75";

std::vector<std::string> splitList(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, sep)) {
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

std::vector<std::string> lines(const std::string& text) { return splitList(text, '\n'); }

// "key=value key=value ..." after a leading word (and a number for cycle lines).
std::map<std::string, std::string> fields(const std::string& line) {
    std::map<std::string, std::string> out;
    const size_t answers = line.find(" answers=");
    const std::string head = answers == std::string::npos ? line : line.substr(0, answers);
    for (const std::string& word : splitList(head, ' ')) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
    }
    if (answers != std::string::npos) out["answers"] = line.substr(answers + 9);
    return out;
}

struct CyclerRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::vector<std::map<std::string, std::string>> cycles;  // index 0 is cycle 1
    std::map<std::string, std::string> heap;
    // Count of settings reads per cycle and step, from the markers on stderr.
    std::vector<std::map<std::string, int>> readsByStep;
};

CyclerRun runCycler() {
    CyclerRun run;
    zelt_test::Device device;
    device.settings(zelt_test::settingsWithItems(kSharedItems))
        .moduleTable(kCameraTable)
        .configLib(zelt_test::ConfigLib::Complete);

    // Level 3 lets the settings reads log their debug line.
    zelt_test::CapturedRun captured =
        device.run({ZELT_LOADUNLOAD_CYCLER, std::to_string(kCycles), std::to_string(kWarmup)},
                   {false, {std::string(zelt_test::kLogLevelVariable) + "=3"}});
    run.exitCode = captured.exitCode;
    run.out = std::move(captured.out);
    run.err = std::move(captured.err);

    for (const std::string& line : lines(run.out)) {
        if (line.rfind("cycle ", 0) == 0) run.cycles.push_back(fields(line));
        if (line.rfind("heap ", 0) == 0) run.heap = fields(line);
    }
    int cycle = 0;
    std::string step;
    run.readsByStep.resize(kTotalCycles);
    for (const std::string& line : lines(run.err)) {
        if (line.rfind("@@ ", 0) == 0) {
            std::istringstream in(line.substr(3));
            in >> cycle >> step;
            continue;
        }
        if (line.find(kReadLine) != std::string::npos && cycle >= 1 && cycle <= kTotalCycles) {
            ++run.readsByStep[cycle - 1][step];
        }
    }
    return run;
}

class LoadUnloadCycles : public ::testing::Test {
protected:
    void SetUp() override {
        ZELT_SKIP_WITHOUT_SANDBOX();
        if (run_ == nullptr) run_ = new CyclerRun(runCycler());
        ASSERT_EQ(run_->exitCode, 0) << "cycler failed; stderr tail:\n"
                                     << run_->err.substr(run_->err.size() > 2000 ? run_->err.size() - 2000
                                                                                 : 0);
        ASSERT_EQ(run_->cycles.size(), static_cast<size_t>(kTotalCycles)) << run_->out;
    }

    static const CyclerRun& run() { return *run_; }

private:
    static CyclerRun* run_;
};

CyclerRun* LoadUnloadCycles::run_ = nullptr;

// dlclose must really unmap the library (no NODELETE marking, no unique
// symbols, nothing else pinning it), and its log-control dependency with it,
// since the cycler links neither. The camera configuration library is opened
// by the library and never closed, so it stays.
TEST_F(LoadUnloadCycles, EveryCloseUnloadsTheLibrary) {
    int stillLoaded = 0, wrongResidents = 0;
    for (size_t i = 0; i < run().cycles.size(); ++i) {
        const auto& c = run().cycles[i];
        if (c.at("unloaded") != "1" && ++stillLoaded <= 3) {
            ADD_FAILURE() << "cycle " << i + 1 << ": dlopen(RTLD_NOLOAD) still finds the library";
        }
        const std::string& resident = c.at("resident");
        const bool expected =
            resident.find("logctrl:0") != std::string::npos && resident.find("config:1") != std::string::npos;
        if (!expected && ++wrongResidents <= 3) {
            ADD_FAILURE() << "cycle " << i + 1 << ": resident after dlclose: " << resident
                          << " (expected logctrl:0 and config:1)";
        }
    }
    EXPECT_EQ(stillLoaded, 0) << "cycles after which the library stayed loaded";
    EXPECT_EQ(wrongResidents, 0);
    std::printf("resident after dlclose: %s\n", run().cycles.back().at("resident").c_str());
}

// Every export is called in every cycle and answers as the fixture says; a
// load that inherited state from the one before would show here.
TEST_F(LoadUnloadCycles, EveryExportAnswersAlikeInEveryCycle) {
    int wrong = 0;
    for (size_t i = 0; i < run().cycles.size(); ++i) {
        const std::string& got = run().cycles[i].at("answers");
        if (got != kExpectedAnswers && ++wrong <= 3) {
            ADD_FAILURE() << "cycle " << i + 1 << "\n  got:      " << got
                          << "\n  expected: " << kExpectedAnswers;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The registry is destroyed at each unload (its list is freed during
// dlclose) and so built again, reading the settings again, at the first use
// after the next load. The caller-built instances read them once each; the
// aggregate uses the registry that already exists.
TEST_F(LoadUnloadCycles, RegistryIsDestroyedAtUnloadAndRebuiltAfterReload) {
    const std::map<std::string, int> expected{{"registry", 1}, {"complete-ctor", 1}, {"base-ctor", 1}};
    int wrongFree = 0, wrongReads = 0;
    for (int i = 0; i < kTotalCycles; ++i) {
        if (run().cycles[i].at("registry_freed") != "1" && ++wrongFree <= 3) {
            ADD_FAILURE() << "cycle " << i + 1 << ": registry list freed "
                          << run().cycles[i].at("registry_freed") << " times during dlclose";
        }
        if (run().readsByStep[i] != expected && ++wrongReads <= 3) {
            std::string got;
            for (const auto& [step, n] : run().readsByStep[i]) got += step + "=" + std::to_string(n) + " ";
            ADD_FAILURE() << "cycle " << i + 1 << ": settings reads by step: " << got
                          << "(expected one each in registry, complete-ctor, base-ctor)";
        }
    }
    EXPECT_EQ(wrongFree, 0);
    EXPECT_EQ(wrongReads, 0);
}

// Across the measured cycles the heap keeps at most one manager per load:
// one block, of what a three-pointer allocation costs, and nothing else.
TEST_F(LoadUnloadCycles, HeapKeepsNoMoreThanOneManagerPerLoad) {
    const auto& h = run().heap;
    ASSERT_FALSE(h.empty()) << run().out;
    ASSERT_EQ(h.at("cycles"), std::to_string(kCycles));
    const long long blocks = std::stoll(h.at("blocks_growth"));
    const long long bytes = std::stoll(h.at("bytes_growth"));
    const long long managerCost = std::stoll(h.at("manager_cost"));
    ASSERT_GT(managerCost, 0);
    EXPECT_LE(blocks, kCycles) << "more blocks kept than one per load";
    EXPECT_LE(bytes, kCycles * managerCost) << "more bytes kept than one manager per load";
    std::string extra;
    if (h.count("mallinfo_growth")) extra += "; mallinfo2 uordblks grew by " + h.at("mallinfo_growth");
    if (h.count("exit_handlers")) extra += "; exit handlers registered: " + h.at("exit_handlers");
    std::printf("heap over %d cycles (%s): %lld blocks, %lld bytes kept; one manager costs %lld%s\n", kCycles,
                h.at("mode").c_str(), blocks, bytes, managerCost, extra.c_str());
}

}  // namespace
