// What --fix writes: the unified diff, the notes beside it, and the fixed
// text over the file itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "report_output.h"
#include "source_lines.h"
#include "text_forms.h"
#include "zelt_settingsFix.h"

namespace zelt_settings_check {

namespace {

constexpr size_t kContext = 3;

// The lines of a text around its rewrites: each line's start, found by
// scanning forwards only, as the rewrites come in file order.
class Lines {
public:
    Lines(const char* text, size_t length) : text_(text), length_(length) {}
    // The start of the line that holds `at` (at may be the text's end).
    size_t startOf(size_t at) const {
        while (at > 0 && text_[at - 1] != '\n') --at;
        return at;
    }
    // One past the end of the line that holds `at`, its '\n' included.
    size_t endOf(size_t at) const {
        const void* nl = at < length_ ? std::memchr(text_ + at, '\n', length_ - at) : nullptr;
        return nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - text_) + 1 : length_;
    }
    // The start of the line `n` lines before the one starting at `start`.
    size_t back(size_t start, size_t n) const {
        for (; n > 0 && start > 0; --n) start = startOf(start - 1);
        return start;
    }
    size_t forward(size_t end, size_t n) const {
        for (; n > 0 && end < length_; --n) end = endOf(end);
        return end;
    }
    size_t count(size_t from, size_t to) const {
        size_t n = 0;
        for (size_t i = from; i < to; ++i) n += text_[i] == '\n';
        return n + (to > from && text_[to - 1] != '\n' ? 1 : 0);
    }
    // The line number (1-based) of the line starting at `start`, counted on
    // from the last question.
    size_t numberOf(size_t start) {
        for (; counted_ < start; ++counted_) line_ += text_[counted_] == '\n';
        return line_;
    }

private:
    const char* text_;
    size_t length_;
    size_t counted_ = 0;
    size_t line_ = 1;
};

// The lines [from, to) of a text, each with `sign` before it.
void putLines(ReportOutput& out, char sign, const char* text, size_t from, size_t to) {
    while (from < to) {
        const void* nl = std::memchr(text + from, '\n', to - from);
        const size_t end = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - text) + 1 : to;
        out << sign;
        out.put(text + from, end - from);
        if (nl == nullptr) out << "\n\\ No newline at end of file\n";
        from = end;
    }
}

std::string diffPath(const std::string& file) {
    size_t i = 0;
    while (i < file.size() && file[i] == '/') ++i;
    while (file.compare(i, 2, "./") == 0) i += 2;
    return file.substr(i);
}

void writeDiff(const FileFix& fix, ReportOutput& out) {
    if (!fix.changed()) return;
    const char* old = fix.check.text.get();
    const char* now = fix.left.text.get();
    Lines oldLines(old, fix.check.length);
    Lines newLines(now, fix.left.length);
    const std::string path = diffPath(fix.check.file);
    out << "--- a/" << path << "\n+++ b/" << path << '\n';
    const std::deque<Rewrite>& rs = fix.rewrites;
    for (size_t i = 0; i < rs.size();) {
        // A hunk: the lines the rewrites touch, while the next one starts
        // within two contexts of the last line touched.
        const size_t first = oldLines.startOf(rs[i].at);
        size_t last = oldLines.endOf(rs[i].length == 0 ? rs[i].at : rs[i].at + rs[i].length - 1);
        size_t j = i + 1;
        // (A line is looked for only past the last one: thousands of rewrites
        // on one long line must not each search it to its end.)
        size_t reach = oldLines.forward(last, 2 * kContext);
        while (j < rs.size() && rs[j].at < reach) {
            const size_t end = rs[j].length == 0 ? rs[j].at : rs[j].at + rs[j].length - 1;
            if (end >= last) {
                last = oldLines.endOf(end);
                reach = oldLines.forward(last, 2 * kContext);
            }
            ++j;
        }
        const size_t from = oldLines.back(first, kContext);
        const size_t to = oldLines.forward(last, kContext);
        // The same lines in the fixed text: bytes outside the rewrites are
        // the file's own, so their places move by what the rewrites before
        // them added.
        const size_t shiftFrom = rs[i].newAt - rs[i].at;  // the same for every byte before rs[i]
        const Rewrite& lastRewrite = rs[j - 1];
        const size_t newFrom = from + shiftFrom;
        const size_t newTo = to + (static_cast<size_t>(lastRewrite.newAt) + lastRewrite.newLength) -
                             (static_cast<size_t>(lastRewrite.at) + lastRewrite.length);
        const size_t oldCount = oldLines.count(from, to);
        const size_t newCount = newLines.count(newFrom, newTo);
        const size_t oldStart = oldLines.numberOf(from);
        const size_t newStart = newLines.numberOf(newFrom);
        out << "@@ -" << (oldCount == 0 ? oldStart - 1 : oldStart) << ',' << oldCount << " +"
            << (newCount == 0 ? newStart - 1 : newStart) << ',' << newCount << " @@\n";
        // Context, then the changed lines removed and added, then context:
        // the lines between rewrites in one hunk change with them.
        const size_t changedFrom = first;
        const size_t changedTo = last;
        const size_t newChangedFrom = first + shiftFrom;
        const size_t newChangedTo = newTo - (to - last);
        putLines(out, ' ', old, from, changedFrom);
        putLines(out, '-', old, changedFrom, changedTo);
        putLines(out, '+', now, newChangedFrom, newChangedTo);
        putLines(out, ' ', old, changedTo, to);
        i = j;
    }
}

std::string where(const FileCheck& c, size_t at) {
    const Position p = c.positionOf(at);
    return c.file + ":" + std::to_string(p.line) + ":" + std::to_string(p.column);
}

void writeNotes(const FileFix& fix, ReportOutput& out) {
    const FileCheck& c = fix.check;
    if (!fix.notAttempted.empty())
        out << c.file << ": note: no rewrite is made: " << fix.notAttempted << '\n';
    for (const std::string& why : fix.rejected) out << c.file << ": note: " << why << '\n';
    std::vector<std::string> names;
    for (const Rewrite& r : fix.rewrites) {
        // A rewrite that deletes attributes starts at the start tag that held
        // them; its '>' is the first outside a quoted value.
        if (r.length < 2 || c.text[r.at] != '<' || c.text[r.at + 1] == '/') continue;
        size_t end = r.at;
        char quote = 0;
        for (; end < r.at + r.length; ++end) {
            const char ch = c.text[end];
            if (quote != 0) {
                if (ch == quote) quote = 0;
            } else if (ch == '"' || ch == '\'') {
                quote = ch;
            } else if (ch == '>') {
                break;
            }
        }
        if (end == r.at + r.length) continue;
        if (c.text[end - 1] == '/') --end;
        if (!startTagAttributes(c.text.get(), r.at, end, names)) continue;
        const bool isArray =
            c.length - r.at > 13 && std::memcmp(c.text.get() + r.at, "<string-array", 13) == 0;
        std::string deleted;
        for (const std::string& n : names) {
            if (isArray && n == "name") continue;
            deleted += (deleted.empty() ? "" : ", ") + n;
        }
        if (!deleted.empty()) {
            out << where(c, r.at) << ": note: the rewrite deletes the attribute(s) " << deleted << '\n';
        }
    }
}

}  // namespace

bool writeFindingsLeft(const FileFix& fix, bool asFixed, std::FILE* file) {
    if (asFixed && fix.changed()) return writeReport(fix.left, ReportOptions{false, true}, file);
    const FileCheck& c = fix.check;
    ReportOutput out(file);
    SourceLines lines(c);
    size_t next = 0;  // in fix.fixed, which is sorted
    size_t shown = 0;
    for (size_t i = 0; i < c.findings.size(); ++i) {
        if (next < fix.fixed.size() && fix.fixed[next] == i) {
            ++next;
            continue;
        }
        const Finding& x = c.findings[i];
        out << findingLine(c.file, x) << '\n';
        out << lines.sourceAndCaret(x.at, x.position);
        ++shown;
    }
    if (fix.leftCount() > shown) {
        out << c.file << ": " << (fix.leftCount() - shown)
            << " more finding(s) left, not shown: the check keeps the first " << c.findings.size()
            << " in file order\n";
    }
    return out.flush();
}

bool writeUnifiedDiff(const FileFix& fix, std::FILE* file) {
    ReportOutput out(file);
    writeDiff(fix, out);
    return out.flush();
}

bool writeFixNotes(const FileFix& fix, std::FILE* file) {
    ReportOutput out(file);
    writeNotes(fix, out);
    return out.flush();
}

}  // namespace zelt_settings_check
