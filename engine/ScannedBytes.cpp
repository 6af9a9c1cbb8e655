/*
 * Records, for each range of bytes read, only where its first and last nonzero bytes lie, and
 * joins the extents searched for boxes into separate intervals, so that later questions about
 * zeros, search coverage and candidates are answered without reading again. note() fills only the
 * holes between spans noted before, which keeps spans from overlapping. onlyZeros() then needs
 * nothing but those spans' bounds.
 */
#include "engine/ScannedBytes.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace orx {
namespace mp4 {

void ScannedBytes::note(int64_t from, uint8_t const* bytes, int64_t length) {
    int64_t const to = from + length;
    // Starts past any run of spans that already covers from.
    int64_t at = notedUntil(from);
    while (at < to) {
        // Up to the next span noted before.
        auto const next = m_spans.lower_bound(at);
        // Stops at the next noted span, so that an earlier span is never overwritten.
        int64_t const until = next == m_spans.end() ? to : std::min(to, next->first);
        Span span{until, -1, -1};
        // The bytes passed in are indexed relative to from.
        for (int64_t i = at; i < until; ++i) {
            if (bytes[i - from] == 0) continue;
            if (span.firstNonZero < 0) span.firstNonZero = i;
            span.lastNonZero = i;
        }
        if (at < until) m_spans[at] = span;
        // Jumps over the span just met, and over any spans that follow it without a hole.
        at = notedUntil(until);
    }
}

int64_t ScannedBytes::notedUntil(int64_t at) const {
    for (;;) {
        // Follows spans that touch end to start; for example, spans [0, 10) and [10, 20) give
        // notedUntil(5) == 20.
        auto span = m_spans.upper_bound(at);
        if (span == m_spans.begin()) return at;
        --span;
        if (span->second.to <= at) return at;
        at = span->second.to;
    }
}

ScannedBytes::Zeros ScannedBytes::onlyZeros(int64_t from, int64_t to) const {
    // Any byte in the range that was never noted makes the answer unknown.
    if (notedUntil(from) < to) return Zeros::kUnknown;
    // Since notedUntil found a span holding from, stepping back from upper_bound lands on it.
    auto span = m_spans.upper_bound(from);
    --span;
    bool unknown = false;
    for (; span != m_spans.end() && span->first < to; ++span) {
        Span const& s = span->second;
        int64_t const a = std::max(from, span->first);
        int64_t const b = std::min(to, s.to);
        // Skips spans with no nonzero byte, or whose nonzero bytes lie wholly outside the overlap
        // [a, b).
        if (s.firstNonZero < 0 || b <= s.firstNonZero || a > s.lastNonZero) continue;
        // A first or last nonzero byte inside the overlap proves that a byte there is nonzero.
        if ((s.firstNonZero >= a && s.firstNonZero < b) || (s.lastNonZero >= a && s.lastNonZero < b)) {
            return Zeros::kNotAll;
        }
        // Between the first and the last byte that is not zero: not told.
        unknown = true;
    }
    return unknown ? Zeros::kUnknown : Zeros::kAll;
}

void ScannedBytes::noteSearched(int64_t from, int64_t to) {
    if (from >= to) return;
    // Joins the range with the extent before it when that extent reaches from, including when it
    // ends exactly there.
    auto next = m_searched.upper_bound(from);
    if (next != m_searched.begin()) {
        auto const before = std::prev(next);
        if (before->second >= from) {
            from = before->first;
            to = std::max(to, before->second);
            m_searched.erase(before);
        }
    }
    // Absorbs every later extent that starts at or before the range's end, widening the range to
    // the furthest end among them.
    for (next = m_searched.lower_bound(from); next != m_searched.end() && next->first <= to;) {
        to = std::max(to, next->second);
        next = m_searched.erase(next);
    }
    m_searched[from] = to;
}

int64_t ScannedBytes::searchedUntil(int64_t at) const {
    auto extent = m_searched.upper_bound(at);
    if (extent == m_searched.begin()) return at;
    --extent;
    return extent->second > at ? extent->second : at;
}

int64_t ScannedBytes::searchedFrom(int64_t at) const {
    auto const extent = m_searched.upper_bound(at);
    // Gives the start of the first extent that begins strictly after at.
    return extent == m_searched.end() ? std::numeric_limits<int64_t>::max() : extent->first;
}

std::vector<int64_t> ScannedBytes::candidates(int64_t from, int64_t to) const {
    return std::vector<int64_t>(m_candidates.lower_bound(from), m_candidates.lower_bound(to));
}

}  // namespace mp4
}  // namespace orx
