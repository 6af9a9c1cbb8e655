#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace orx {
namespace mp4 {

// What the reads of pass 1 learned of the bytes between the boxes it walks
// (the searches for hidden boxes and the check that bytes no sample names
// are padding), so that no byte is read twice for either: which of them are
// zero, and where a box may start.
class ScannedBytes {
public:
    // The bytes [from, from + length) as read; only those not noted before
    // count.
    void note(int64_t from, uint8_t const* bytes, int64_t length);
    // The search looked at every place in [from, to) where a box may start,
    // and found one at each candidate noted.
    void noteSearched(int64_t from, int64_t to);
    void noteCandidate(int64_t at) { m_candidates.insert(at); }

    enum class Zeros { kAll, kNotAll, kUnknown };
    Zeros onlyZeros(int64_t from, int64_t to) const;
    // Where the noted bytes that hold `at` end: `at` when none does.
    int64_t notedUntil(int64_t at) const;
    // Where the places searched that hold `at` end: `at` when none does;
    // and where the next ones after `at` start (INT64_MAX: none).
    int64_t searchedUntil(int64_t at) const;
    int64_t searchedFrom(int64_t at) const;
    // The candidates in [from, to), in order.
    std::vector<int64_t> candidates(int64_t from, int64_t to) const;

private:
    struct Span {
        int64_t to;
        int64_t firstNonZero;  // -1: none
        int64_t lastNonZero;
    };
    std::map<int64_t, Span> m_spans;  // by their start; never overlapping
    std::map<int64_t, int64_t> m_searched;  // joined extents, by their start
    std::set<int64_t> m_candidates;
};

}  // namespace mp4
}  // namespace orx
