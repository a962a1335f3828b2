// The findings of one file, bounded: a file can hold a finding in every few
// bytes, so the store keeps the first kKeptFindings in file order and only
// counts the others, whatever order the rules make them in.
#ifndef ZELT_SETTINGS_FINDING_STORE_H
#define ZELT_SETTINGS_FINDING_STORE_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "read/check_bounds.h"
#include "zelt_fileCheck.h"

namespace zelt_settings_check {

class FindingStore {
public:
    // Whether a finding at `at` would be kept: false, and counted, when it
    // falls past the findings kept, so that a file of millions of findings
    // costs no message for most of them.
    bool admit(FindingKind kind, size_t at);
    // A finding, when admit(at) (it asks again): kept for now, and the
    // store pruned to its first findings once it holds twice as many.
    void add(Finding finding);
    // Findings made elsewhere and never kept (records the XML reading
    // dropped).
    void countNotKept(FindingKind kind, size_t n) {
        notKept_ += n;
        ofKind_[static_cast<size_t>(kind)] += n;
    }
    // The first findings in file order (those at one place in the order they
    // were made), and how many more were counted.
    std::vector<Finding> take(size_t& notKept);
    // Every finding made, kept or counted, by kind.
    const std::array<size_t, kFindingKindCount>& countsOfKind() const { return ofKind_; }

private:
    struct Kept {
        size_t order;  // in which the findings were made
        Finding finding;
    };
    void keepFirst(size_t n);
    std::vector<Kept> kept_;
    size_t notKept_ = 0;
    std::array<size_t, kFindingKindCount> ofKind_ = {};
    size_t keptUpTo_ = static_cast<size_t>(-1);  // findings from here on are only counted
};

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_FINDING_STORE_H
