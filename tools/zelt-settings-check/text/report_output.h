// Where a report goes: a string (for callers that want it whole) or a stdio
// stream, written piece by piece as the report is made.
#ifndef ZELT_SETTINGS_REPORT_OUTPUT_H
#define ZELT_SETTINGS_REPORT_OUTPUT_H

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace zelt_settings_check {

class ReportOutput {
public:
    explicit ReportOutput(std::string& s) : string_(&s) {}
    // Written in blocks: a call for each piece of a line would cost more
    // than making the report. Flush before reading the string.
    explicit ReportOutput(std::FILE* f) : file_(f) {}
    ~ReportOutput() { flush(); }
    ReportOutput(const ReportOutput&) = delete;
    ReportOutput& operator=(const ReportOutput&) = delete;

    ReportOutput& put(const char* p, size_t n) {
        if (n > kBlock - used_) {
            flush();
            if (n >= kBlock) {
                write(p, n);
                return *this;
            }
        }
        std::memcpy(block_ + used_, p, n);
        used_ += n;
        return *this;
    }
    ReportOutput& operator<<(const std::string& s) { return put(s.data(), s.size()); }
    ReportOutput& operator<<(const char* s) { return put(s, std::strlen(s)); }
    ReportOutput& operator<<(char c) { return put(&c, 1); }
    ReportOutput& operator<<(size_t n) {
        char digits[24];
        char* p = digits + sizeof digits;
        do {
            *--p = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        return put(p, static_cast<size_t>(digits + sizeof digits - p));
    }
    // False once a write to the stream failed, with errno as that write
    // left it: what the caller says went wrong is the write's own reason,
    // not what a later call left in errno.
    bool flush() {
        if (used_ > 0) write(block_, used_);
        used_ = 0;
        if (!ok_) errno = error_;
        return ok_;
    }

private:
    static constexpr size_t kBlock = 64 * 1024;
    void write(const char* p, size_t n) {
        if (string_ != nullptr) {
            string_->append(p, n);
        } else if (ok_ && std::fwrite(p, 1, n, file_) != n) {
            ok_ = false;
            error_ = errno != 0 ? errno : EIO;
        }
    }
    std::string* string_ = nullptr;
    std::FILE* file_ = nullptr;
    bool ok_ = true;
    int error_ = 0;  // errno at the failed write
    size_t used_ = 0;
    char block_[kBlock];
};

// A report made by `write(check, out)`, whole as a string or written to a
// stream as it is made (false when a write failed).
template <typename Check, typename Write>
std::string reportString(const Check& check, Write write) {
    std::string s;
    {
        ReportOutput out(s);
        write(check, out);
    }
    return s;
}

template <typename Check, typename Write>
bool reportTo(std::FILE* file, const Check& check, Write write) {
    ReportOutput out(file);
    write(check, out);
    return out.flush();
}

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_REPORT_OUTPUT_H
