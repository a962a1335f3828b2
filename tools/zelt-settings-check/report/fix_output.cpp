// What --fix writes: the unified diff, the notes beside it, and the fixed
// text over the file itself.
#include <fcntl.h>
#include <string.h>  // memrchr
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "report/source_lines.h"
#include "text/report_output.h"
#include "text/text_forms.h"
#include "zelt_reports.h"
#include "zelt_settingsFix.h"

namespace zelt_settings_check {

namespace {

constexpr size_t kContext = 3;

// The lines of one text: where each starts and ends, and their numbers,
// counted forwards only, as the hunks come in file order.
class Lines {
public:
    Lines(const char* text, size_t length) : text_(text), length_(length) {}
    const char* text() const { return text_; }
    // The start of the line that holds `at` (at may be the text's end).
    size_t startOf(size_t at) const {
        const void* nl = at > 0 ? memrchr(text_, '\n', at) : nullptr;
        return nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - text_) + 1 : 0;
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

bool sameLine(const Lines& a, size_t aFrom, size_t aTo, const Lines& b, size_t bFrom, size_t bTo) {
    return aTo - aFrom == bTo - bFrom && std::memcmp(a.text() + aFrom, b.text() + bFrom, aTo - aFrom) == 0;
}

size_t lineEnds(const char* p, size_t n) {
    size_t count = 0;
    for (const char* end = p + n;
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr; ++p)
        ++count;
    return count;
}

// Lines of the file as read, [oldFrom, oldTo), that give way to lines of the
// fixed text, [newFrom, newTo); either may be empty.
struct Change {
    size_t oldFrom, oldTo, newFrom, newTo;
};

// The line diff of the file as read and the fixed text, a run of changed
// lines at a time, in file order, worked out from the rewrites: every byte
// outside them is the file's own, so only lines they touch can differ, and
// even those may not (the text line of an item whose tags are rewritten).
// Linear in the lines the rewrites touch; it holds no more than the piece
// of them it is on.
class LineChanges {
public:
    LineChanges(const std::deque<Rewrite>& rewrites, const Lines& old, const Lines& now)
        : rewrites_(&rewrites), old_(&old), now_(&now) {}

    // The next run of changed lines (no unchanged line inside it), or false
    // past the last.
    bool next(Change& c) {
        if (!fill()) return false;
        c = changes_[taken_++];
        while (fill()) {
            const Change& d = changes_[taken_];
            if (d.oldFrom != c.oldTo || d.newFrom != c.newTo) break;
            c.oldTo = d.oldTo;
            c.newTo = d.newTo;
            ++taken_;
        }
        return true;
    }

private:
    // A piece with at most this many lines on each side is matched line by
    // line; a larger one, its same first and last lines aside, is shown
    // changed whole.
    static constexpr size_t kMatched = 64;

    // A change waiting to be taken, or false when none is left.
    bool fill() {
        while (taken_ == changes_.size()) {
            changes_.clear();
            taken_ = 0;
            if (!inRegion_ && !nextRegion()) return false;
            size_t oldAt = 0, newAt = 0;
            if (nextPairedLineEnd(oldAt, newAt)) {
                diffPiece(pieceOld_, oldAt, pieceNew_, newAt);
                pieceOld_ = oldAt;
                pieceNew_ = newAt;
            } else {
                diffPiece(pieceOld_, regionOldEnd_, pieceNew_, regionNewEnd_);
                inRegion_ = false;
            }
        }
        return true;
    }

    // The lines a run of rewrites touches, each rewrite starting on the line
    // the one before it ends on. The same lines of the fixed text start as
    // far before the first rewrite's new bytes as the old ones before its
    // old bytes, and end as far after the last's. (Offsets are measured from
    // a rewrite, never shifted by a difference: a text made shorter must not
    // wrap one.)
    bool nextRegion() {
        const std::deque<Rewrite>& rs = *rewrites_;
        if (nextRewrite_ >= rs.size()) return false;
        const Rewrite& first = rs[nextRewrite_];
        pieceOld_ = old_->startOf(first.at);
        pieceNew_ = first.newAt - (first.at - pieceOld_);
        regionOldEnd_ = old_->endOf(static_cast<size_t>(first.at) + first.length);
        size_t j = nextRewrite_ + 1;
        // (A line is looked for only past the last one: thousands of rewrites
        // on one long line must not each search it to its end.)
        for (; j < rs.size() && rs[j].at < regionOldEnd_; ++j) {
            const size_t end = static_cast<size_t>(rs[j].at) + rs[j].length;
            if (end >= regionOldEnd_) regionOldEnd_ = old_->endOf(end);
        }
        const Rewrite& last = rs[j - 1];
        const size_t lastEnd = static_cast<size_t>(last.at) + last.length;
        regionNewEnd_ = static_cast<size_t>(last.newAt) + last.newLength + (regionOldEnd_ - lastEnd);
        scanned_ = nextRewrite_;
        scanning_ = false;
        regionEnd_ = j;
        nextRewrite_ = j;
        inRegion_ = true;
        return true;
    }

    // The next line end of the region's old lines that pairs with one of the
    // new: inside a rewrite that keeps its number of lines (a run of items,
    // an item over several lines), its k-th '\n' and the k-th it writes. No
    // rewrite writes a line end of its own; one that joins lines (an opening
    // tag over two) leaves its lines to be matched in the piece around it.
    bool nextPairedLineEnd(size_t& oldAt, size_t& newAt) {
        const std::deque<Rewrite>& rs = *rewrites_;
        const char* old = old_->text();
        const char* now = now_->text();
        for (; scanned_ < regionEnd_; ++scanned_, scanning_ = false) {
            const Rewrite& r = rs[scanned_];
            if (!scanning_) {
                const size_t ends = lineEnds(old + r.at, r.length);
                if (ends == 0 || ends != lineEnds(now + r.newAt, r.newLength)) continue;
                scanning_ = true;
                oldScan_ = r.at;
                newScan_ = r.newAt;
            }
            const void* o =
                std::memchr(old + oldScan_, '\n', static_cast<size_t>(r.at) + r.length - oldScan_);
            if (o == nullptr) continue;
            const void* n =
                std::memchr(now + newScan_, '\n', static_cast<size_t>(r.newAt) + r.newLength - newScan_);
            oldScan_ = static_cast<size_t>(static_cast<const char*>(o) - old) + 1;
            newScan_ = static_cast<size_t>(static_cast<const char*>(n) - now) + 1;
            oldAt = oldScan_;
            newAt = newScan_;
            return true;
        }
        return false;
    }

    void add(size_t oldFrom, size_t oldTo, size_t newFrom, size_t newTo) {
        if (!changes_.empty() && changes_.back().oldTo == oldFrom && changes_.back().newTo == newFrom) {
            changes_.back().oldTo = oldTo;
            changes_.back().newTo = newTo;
        } else {
            changes_.push_back({oldFrom, oldTo, newFrom, newTo});
        }
    }

    // The whole lines [oldFrom, oldTo) against [newFrom, newTo): the same
    // first and last lines kept, the rest matched line by line if small.
    void diffPiece(size_t oldFrom, size_t oldTo, size_t newFrom, size_t newTo) {
        while (oldFrom < oldTo && newFrom < newTo) {
            const size_t o = old_->endOf(oldFrom);
            const size_t n = now_->endOf(newFrom);
            if (!sameLine(*old_, oldFrom, o, *now_, newFrom, n)) break;
            oldFrom = o;
            newFrom = n;
        }
        while (oldFrom < oldTo && newFrom < newTo) {
            const size_t o = old_->startOf(oldTo - 1);
            const size_t n = now_->startOf(newTo - 1);
            if (!sameLine(*old_, o, oldTo, *now_, n, newTo)) break;
            oldTo = o;
            newTo = n;
        }
        if (oldFrom == oldTo && newFrom == newTo) return;
        // (One line against one, the most common piece, differs by now.)
        const bool oneLineEach = old_->endOf(oldFrom) == oldTo && now_->endOf(newFrom) == newTo;
        if (oldFrom == oldTo || newFrom == newTo || oneLineEach ||
            !matchLines(oldFrom, oldTo, newFrom, newTo))
            add(oldFrom, oldTo, newFrom, newTo);
    }

    static uint64_t hashOf(const char* p, size_t n) {
        uint64_t h = 14695981039346656037ull;
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
        return h;
    }

    // The most lines in common, in order, the rest changed; false when
    // either side has more than kMatched lines.
    bool matchLines(size_t oldFrom, size_t oldTo, size_t newFrom, size_t newTo) {
        size_t o[kMatched + 1], n[kMatched + 1];  // where each line starts, then the end
        size_t ol = 0, nl = 0;
        for (o[0] = oldFrom; o[ol] < oldTo; ++ol) {
            if (ol == kMatched) return false;
            o[ol + 1] = old_->endOf(o[ol]);
        }
        for (n[0] = newFrom; n[nl] < newTo; ++nl) {
            if (nl == kMatched) return false;
            n[nl + 1] = now_->endOf(n[nl]);
        }
        uint64_t oh[kMatched], nh[kMatched];
        for (size_t i = 0; i < ol; ++i) oh[i] = hashOf(old_->text() + o[i], o[i + 1] - o[i]);
        for (size_t j = 0; j < nl; ++j) nh[j] = hashOf(now_->text() + n[j], n[j + 1] - n[j]);
        const auto same = [&](size_t i, size_t j) {
            return oh[i] == nh[j] && sameLine(*old_, o[i], o[i + 1], *now_, n[j], n[j + 1]);
        };
        // common[i][j]: the most lines in common of old lines i.. and new j..
        uint8_t common[kMatched + 1][kMatched + 1];
        for (size_t i = ol + 1; i-- > 0;) {
            for (size_t j = nl + 1; j-- > 0;) {
                common[i][j] = i == ol || j == nl ? 0
                               : same(i, j)       ? static_cast<uint8_t>(common[i + 1][j + 1] + 1)
                                                  : std::max(common[i + 1][j], common[i][j + 1]);
            }
        }
        for (size_t i = 0, j = 0; i < ol || j < nl;) {
            if (i < ol && j < nl && same(i, j)) {
                ++i;
                ++j;
            } else if (j == nl || (i < ol && common[i + 1][j] >= common[i][j + 1])) {
                add(o[i], o[i + 1], n[j], n[j]);
                ++i;
            } else {
                add(o[i], o[i], n[j], n[j + 1]);
                ++j;
            }
        }
        return true;
    }

    const std::deque<Rewrite>* rewrites_;
    const Lines* old_;
    const Lines* now_;
    size_t nextRewrite_ = 0;  // the first rewrite past the region
    // The region being diffed: its rewrites up to regionEnd_, its old lines'
    // and new lines' ends, where the piece being diffed starts, and how far
    // its rewrites have been looked through for paired line ends.
    bool inRegion_ = false;
    size_t regionEnd_ = 0;
    size_t regionOldEnd_ = 0, regionNewEnd_ = 0;
    size_t pieceOld_ = 0, pieceNew_ = 0;
    size_t scanned_ = 0;
    bool scanning_ = false;
    size_t oldScan_ = 0, newScan_ = 0;
    // The changes of the piece diffed last, from taken_ on still to come.
    std::vector<Change> changes_;
    size_t taken_ = 0;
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

// "a/NAME" as git writes it in a "---" or "+++" line: as a C string in
// quotes where NAME holds a control character, '"', '\' or a byte past
// ASCII (a name holding "\n+++ b/x" must not make a header of its own), and
// followed by a tab where it holds a space, so that patch reads it whole.
std::string headerName(const char* side, const std::string& path) {
    const std::string name = side + path;
    bool quoted = false;
    for (const char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        quoted = quoted || c < 0x20 || c == '"' || c == '\\' || c >= 0x7f;
    }
    std::string out;
    if (!quoted) {
        out = name;
    } else {
        static const char kNamed[] = "abtnvfr";  // '\a' to '\r'
        out = '"';
        for (const char ch : name) {
            const unsigned char c = static_cast<unsigned char>(ch);
            if (c >= '\a' && c <= '\r') {
                out += '\\';
                out += kNamed[c - '\a'];
            } else if (c == '"' || c == '\\') {
                out += '\\';
                out += ch;
            } else if (c < 0x20 || c >= 0x7f) {
                out += '\\';
                out += static_cast<char>('0' + (c >> 6));
                out += static_cast<char>('0' + ((c >> 3) & 7));
                out += static_cast<char>('0' + (c & 7));
            } else {
                out += ch;
            }
        }
        out += '"';
    }
    if (name.find(' ') != std::string::npos) out += '\t';
    return out;
}

void writeDiff(const FileFix& fix, ReportOutput& out) {
    if (!fix.changed()) return;
    const char* old = fix.check.text.get();
    const char* now = fix.left.text.get();
    Lines oldLines(old, fix.check.length);
    Lines newLines(now, fix.left.length);
    LineChanges changes(fix.rewrites, oldLines, newLines);
    Change first = {};
    bool more = changes.next(first);
    if (!more) return;
    const std::string path = diffPath(fix.check.file);
    out << "--- " << headerName("a/", path) << "\n+++ " << headerName("b/", path) << '\n';
    while (more) {
        // A hunk: the changes up to the first that follows more than two
        // contexts of unchanged lines after the one before it, as diff -u
        // makes them. A look ahead finds where it ends, for its counts.
        LineChanges ahead = changes;
        Change last = first;
        size_t runs = 1;
        for (Change c = {}; ahead.next(c) && c.oldFrom <= oldLines.forward(last.oldTo, 2 * kContext); ++runs)
            last = c;
        // Unchanged lines are the same bytes in both texts.
        const size_t from = oldLines.back(first.oldFrom, kContext);
        const size_t to = oldLines.forward(last.oldTo, kContext);
        const size_t newFrom = first.newFrom - (first.oldFrom - from);
        const size_t newTo = last.newTo + (to - last.oldTo);
        const size_t oldCount = oldLines.count(from, to);
        const size_t newCount = newLines.count(newFrom, newTo);
        const size_t oldStart = oldLines.numberOf(from);
        const size_t newStart = newLines.numberOf(newFrom);
        out << "@@ -" << (oldCount == 0 ? oldStart - 1 : oldStart) << ',' << oldCount << " +"
            << (newCount == 0 ? newStart - 1 : newStart) << ',' << newCount << " @@\n";
        Change c = first;
        putLines(out, ' ', old, from, c.oldFrom);
        for (size_t k = 1;; ++k) {
            putLines(out, '-', old, c.oldFrom, c.oldTo);
            putLines(out, '+', now, c.newFrom, c.newTo);
            if (k == runs) break;
            Change d = {};
            changes.next(d);
            putLines(out, ' ', old, c.oldTo, d.oldFrom);
            c = d;
        }
        putLines(out, ' ', old, c.oldTo, to);
        more = changes.next(first);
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
