// The device test's main: GoogleTest's own, with one change to what it
// prints. GoogleTest heads every failure with the place of the assertion in
// the test's source, "/path/of/the/build/host/...cpp:369: Failure", a path of
// the machine that built the test, which tells whoever runs it on a device
// nothing. Every failure of this test says in its own words what is wrong on
// the device and what to do, so each is printed as that message alone. The
// rest ([ RUN ], [ OK ], [ FAILED ], the summary), which test runners read,
// is GoogleTest's printer's, unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The message of a failure as the device owner reads it. FAIL() and
// ADD_FAILURE() lead it with a line of GoogleTest's own, "Failed"; the
// test's words follow.
std::string ownWords(const char* message) {
    static const char kLeadIn[] = "Failed\n";
    const std::string text = message;
    return text.rfind(kLeadIn, 0) == 0 ? text.substr(sizeof kLeadIn - 1) : text;
}

// GoogleTest's result printer, but for the failure lines. It owns the
// printer it wraps, as the listener list owned it before.
class FailurePrinter : public ::testing::TestEventListener {
public:
    explicit FailurePrinter(::testing::TestEventListener* printer) : printer_(printer) {}
    ~FailurePrinter() override { delete printer_; }
    FailurePrinter(const FailurePrinter&) = delete;
    FailurePrinter& operator=(const FailurePrinter&) = delete;

    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (result.type() == ::testing::TestPartResult::kSuccess) return;
        const std::string text = ownWords(result.message());
        if (!text.empty()) std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }

    void OnTestProgramStart(const ::testing::UnitTest& unitTest) override {
        printer_->OnTestProgramStart(unitTest);
    }
    void OnTestIterationStart(const ::testing::UnitTest& unitTest, int iteration) override {
        printer_->OnTestIterationStart(unitTest, iteration);
    }
    void OnEnvironmentsSetUpStart(const ::testing::UnitTest& unitTest) override {
        printer_->OnEnvironmentsSetUpStart(unitTest);
    }
    void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& unitTest) override {
        printer_->OnEnvironmentsSetUpEnd(unitTest);
    }
    // GoogleTest calls both the suite and the legacy test-case events; its
    // printer implements one of the two, depending on how it was built.
    void OnTestSuiteStart(const ::testing::TestSuite& suite) override { printer_->OnTestSuiteStart(suite); }
#ifndef GTEST_REMOVE_LEGACY_TEST_CASEAPI_
    void OnTestCaseStart(const ::testing::TestCase& testCase) override {
        printer_->OnTestCaseStart(testCase);
    }
#endif
    void OnTestStart(const ::testing::TestInfo& test) override { printer_->OnTestStart(test); }
    void OnTestDisabled(const ::testing::TestInfo& test) override { printer_->OnTestDisabled(test); }
    void OnTestEnd(const ::testing::TestInfo& test) override { printer_->OnTestEnd(test); }
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override { printer_->OnTestSuiteEnd(suite); }
#ifndef GTEST_REMOVE_LEGACY_TEST_CASEAPI_
    void OnTestCaseEnd(const ::testing::TestCase& testCase) override { printer_->OnTestCaseEnd(testCase); }
#endif
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest& unitTest) override {
        printer_->OnEnvironmentsTearDownStart(unitTest);
    }
    void OnEnvironmentsTearDownEnd(const ::testing::UnitTest& unitTest) override {
        printer_->OnEnvironmentsTearDownEnd(unitTest);
    }
    void OnTestIterationEnd(const ::testing::UnitTest& unitTest, int iteration) override {
        printer_->OnTestIterationEnd(unitTest, iteration);
    }
    void OnTestProgramEnd(const ::testing::UnitTest& unitTest) override {
        printer_->OnTestProgramEnd(unitTest);
    }

private:
    ::testing::TestEventListener* printer_;
};

}  // namespace

// GoogleTest's libgtest_main, which the platform links into every cc_test,
// is then left out: this main is already defined.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    // Release() gives null when there is no default printer to take over.
    ::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
    if (printer != nullptr) listeners.Append(new FailurePrinter(printer));
    return RUN_ALL_TESTS();
}
