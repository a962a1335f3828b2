// Where a report goes: a string (for callers that want it whole) or a stdio
// stream, written piece by piece as the report is made.
#ifndef ZELT_SETTINGS_REPORT_OUTPUT_H
#define ZELT_SETTINGS_REPORT_OUTPUT_H

#include <cstdio>
#include <cstring>
#include <string>

namespace zelt_settings_check {

class ReportOutput {
public:
    explicit ReportOutput(std::string& s) : string_(&s) {}
    // Written in blocks: a stdio call for each piece of a line would cost
    // more than making the report.
    explicit ReportOutput(std::FILE* f) : file_(f) { pending_.reserve(kBlock); }
    ~ReportOutput() { flush(); }
    ReportOutput(const ReportOutput&) = delete;
    ReportOutput& operator=(const ReportOutput&) = delete;

    ReportOutput& put(const char* p, size_t n) {
        if (string_ != nullptr) {
            string_->append(p, n);
            return *this;
        }
        pending_.append(p, n);
        if (pending_.size() >= kBlock) flush();
        return *this;
    }
    ReportOutput& operator<<(const std::string& s) { return put(s.data(), s.size()); }
    ReportOutput& operator<<(const char* s) { return put(s, std::strlen(s)); }
    ReportOutput& operator<<(char c) { return put(&c, 1); }
    ReportOutput& operator<<(size_t n) {
        char digits[24];
        const int len = std::snprintf(digits, sizeof digits, "%zu", n);
        return put(digits, static_cast<size_t>(len));
    }
    // False once a write to the stream failed.
    bool flush() {
        if (file_ != nullptr && !pending_.empty()) {
            if (ok_ && std::fwrite(pending_.data(), 1, pending_.size(), file_) != pending_.size()) ok_ = false;
            pending_.clear();
        }
        return ok_;
    }

private:
    static constexpr size_t kBlock = 64 * 1024;
    std::string* string_ = nullptr;
    std::FILE* file_ = nullptr;
    std::string pending_;
    bool ok_ = true;
};

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_REPORT_OUTPUT_H
