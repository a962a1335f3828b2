/*
 * Fills the Levenshtein table row by row, keeping only two rows, and stops with 3 once more than 2
 * edits are certain.
 */
#include "text/edit_distance.h"

#include "text/case_fold.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace zelt_settings_check {

size_t editDistanceUpTo2(const std::string& a, const char* b) {
    const size_t n = a.size();
    const size_t m = std::strlen(b);
    if ((n > m ? n - m : m - n) > 2) return 3;
    std::vector<size_t> prev(m + 1), cur(m + 1);
    for (size_t j = 0; j <= m; ++j) prev[j] = j;
    for (size_t i = 1; i <= n; ++i) {
        cur[0] = i;
        size_t rowMin = cur[0];
        for (size_t j = 1; j <= m; ++j) {
            const size_t subst = prev[j - 1] + (asciiLower(static_cast<unsigned char>(a[i - 1])) ==
                                                        asciiLower(static_cast<unsigned char>(b[j - 1]))
                                                    ? 0
                                                    : 1);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, subst});
            rowMin = std::min(rowMin, cur[j]);
        }
        // No later row can have a smaller minimum than this one, so the result can't come back to
        // 2.
        if (rowMin > 2) return 3;
        std::swap(prev, cur);
    }
    // The swap left the last row in prev; for an empty a that is still the initial row, giving b's
    // length.
    return std::min<size_t>(prev[m], 3);
}

}  // namespace zelt_settings_check
