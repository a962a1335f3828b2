/*
 * Holds findings within a bound and hands them over sorted. Whenever the vector reaches twice the
 * limit, add has keepFirst prune it, and keptUpTo_ then marks the offset from which admit refuses
 * later findings. admit counts what it refuses and add counts what it accepts, so a rule that asks
 * admit before calling add still counts a finding once. take prunes and sorts a last time.
 */
#include "rules/finding_store.h"

#include <algorithm>
#include <utility>

namespace zelt_settings_check {

bool FindingStore::admit(FindingKind kind, size_t at) {
    if (at >= keptUpTo_) {
        ++notKept_;
        ++ofKind_[static_cast<size_t>(kind)];
        return false;
    }
    return true;
}

void FindingStore::add(Finding finding) {
    if (!admit(finding.kind, finding.at)) return;
    ++ofKind_[static_cast<size_t>(finding.kind)];
    Kept k;
    // A prune moves findings from kept_ to notKept_ and leaves the sum unchanged, so order keeps
    // rising and can break ties between equal offsets.
    k.order = kept_.size() + notKept_;
    k.finding = std::move(finding);
    kept_.push_back(std::move(k));
    if (kept_.size() >= 2 * kKeptFindings) keepFirst(kKeptFindings);
}

// The first `n` findings in file order, sorted; the others counted. Later
// findings at or past the last one kept are only counted.
void FindingStore::keepFirst(size_t n) {
    const auto before = [](const Kept& a, const Kept& b) {
        return a.finding.at != b.finding.at ? a.finding.at < b.finding.at : a.order < b.order;
    };
    if (kept_.size() > n) {
        std::nth_element(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(n), kept_.end(), before);
        notKept_ += kept_.size() - n;
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(n), kept_.end());
        size_t last = 0;
        for (const Kept& k : kept_) last = std::max(last, k.finding.at);
        // With kept offsets 5, 9 and 12 this becomes 12: a later finding at 12 would sort behind
        // the one already held, so admit can refuse it too.
        keptUpTo_ = last;
    }
    std::sort(kept_.begin(), kept_.end(), before);
}

std::vector<Finding> FindingStore::take(size_t& notKept) {
    keepFirst(kKeptFindings);
    std::vector<Finding> findings;
    findings.reserve(kept_.size());
    for (Kept& k : kept_) findings.push_back(std::move(k.finding));
    kept_ = std::vector<Kept>();
    notKept = notKept_;
    return findings;
}

}  // namespace zelt_settings_check
