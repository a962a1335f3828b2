// The binary contract of the built library as callers on the device see it:
// the defined dynamic symbols, what it needs from the log-control component,
// and that it is bound at load so a missing log control fails the load.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

#include "elf_reader.h"
#include "probe.h"

namespace zelt_device {
namespace {

// Callers link by these names; nothing else may be exported.
const std::set<std::string> kContract(std::begin(zelt_test::abi::kExports),
                                      std::end(zelt_test::abi::kExports));

class ExportedInterface : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(readElfDynamicInfo(zelt_test::readFile(ZELT_TEST_LIBRARY), info_, error))
            << ZELT_TEST_LIBRARY << ": " << error;
    }
    ElfDynamicInfo info_;
};

TEST_F(ExportedInterface, DefinedDynamicSymbolsAreExactlyTheContract) {
    std::set<std::string> defined;
    for (const ElfDynamicSymbol& s : info_.symbols) {
        // Section symbols and locals are not visible to callers.
        if (s.defined && s.binding != STB_LOCAL && s.type != STT_SECTION) defined.insert(s.name);
    }
    std::set<std::string> extra, missing;
    std::set_difference(defined.begin(), defined.end(), kContract.begin(), kContract.end(),
                        std::inserter(extra, extra.end()));
    std::set_difference(kContract.begin(), kContract.end(), defined.begin(), defined.end(),
                        std::inserter(missing, missing.end()));
    std::string extraText, missingText;
    for (const std::string& s : extra) extraText += "\n  " + s;
    for (const std::string& s : missing) missingText += "\n  " + s;
    EXPECT_TRUE(extra.empty()) << "exported but not in the contract:" << extraText;
    EXPECT_TRUE(missing.empty()) << "in the contract but not exported:" << missingText;
}

TEST_F(ExportedInterface, ImportsTheLogControlSymbols) {
    for (const char* name : zelt_test::abi::kLogControlImports) {
        const auto it = std::find_if(info_.symbols.begin(), info_.symbols.end(),
                                     [&](const ElfDynamicSymbol& s) { return s.name == name; });
        ASSERT_NE(it, info_.symbols.end()) << name << " is not in the dynamic symbol table";
        EXPECT_FALSE(it->defined) << name << " must come from the log-control component";
        // A weak reference would let the library load without it.
        EXPECT_EQ(it->binding, static_cast<unsigned>(STB_GLOBAL)) << name;
    }
}

TEST_F(ExportedInterface, NeedsLogControlAndBindsAtLoad) {
    EXPECT_NE(std::find(info_.needed.begin(), info_.needed.end(), "libkrt_log_ctrl.so"), info_.needed.end())
        << "libkrt_log_ctrl.so is not DT_NEEDED";
    EXPECT_TRUE(info_.hasBindNowTag || (info_.flags & DF_BIND_NOW) != 0)
        << "neither DT_BIND_NOW nor DF_BIND_NOW";
    EXPECT_NE(info_.flags1 & DF_1_NOW, 0u) << "DF_1_NOW is not set";
}

// Loading with a log-control component in front that lacks the two symbols
// must fail; the same loader with the real one (or none in front) succeeds.
struct LoadCase {
    const char* name;
    const char* first;  // loaded before the library, or null
    bool loads;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadWithLogControl : public zelt_test::SandboxTestWithParam<LoadCase> {};

TEST_P(LoadWithLogControl, LoadsOnlyWithTheSymbols) {
    const LoadCase& c = GetParam();
    Device device;
    std::vector<std::string> argv{ZELT_DEVICE_DLOPEN};
    if (c.first != nullptr) {
        argv.push_back("--first");
        argv.push_back(c.first);
    }
    argv.push_back(ZELT_TEST_LIBRARY);
    const LoggedRun run = zelt_test::withLibraryLog(device.run(argv));
    ASSERT_FALSE(run.outLines.empty()) << run.err;
    if (c.first != nullptr) {
        EXPECT_EQ(run.outLines.front(), "first ok");
    }
    const std::string& last = run.outLines.back();
    if (c.loads) {
        EXPECT_EQ(run.exitCode, 0) << last;
        EXPECT_EQ(last, "load ok");
    } else {
        EXPECT_EQ(run.exitCode, 1) << last;
        EXPECT_EQ(last.rfind("load failed: ", 0), 0u) << last;
        EXPECT_NE(last.find("undefined symbol"), std::string::npos) << last;
        EXPECT_TRUE(std::any_of(std::begin(zelt_test::abi::kLogControlImports),
                                std::end(zelt_test::abi::kLogControlImports),
                                [&](const char* name) { return last.find(name) != std::string::npos; }))
            << last;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadWithLogControl,
                         ::testing::Values(LoadCase{"DecoyWithoutSymbols", ZELT_DECOY_LOG_CTRL, false},
                                           LoadCase{"RealLogControl", ZELT_TEST_LOG_CTRL, true},
                                           LoadCase{"FoundByRunPath", nullptr, true}),
                         [](const ::testing::TestParamInfo<LoadCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
}  // namespace zelt_device
