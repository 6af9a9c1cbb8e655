/*
 * Records pass 1's decisions and notes, replays the decisions to pass 2 in order, and cuts the
 * record at a decision when the walk goes back.
 */
#include "engine/WalkHistory.h"

#include <algorithm>
#include <utility>

namespace orx {
namespace mp4 {

std::optional<int64_t> WalkHistory::replayGoesOn() {
    if (m_replayed >= m_goesOn.size()) return std::nullopt;
    return m_goesOn[m_replayed++];
}

std::optional<int64_t> WalkHistory::runOverEnd(int64_t start) const {
    auto const found = m_runOverEnds.find(start);
    if (found == m_runOverEnds.end()) return std::nullopt;
    return found->second;
}

void WalkHistory::noteUnsearched(int64_t from, int64_t to) {
    if (from < to) m_unsearched.push_back({from, to, m_goesOn.size()});
}

std::vector<WalkHistory::Unsearched> WalkHistory::takeUnsearched() {
    std::vector<Unsearched> taken = std::move(m_unsearched);
    m_unsearched.clear();
    return taken;
}

void WalkHistory::goBackTo(size_t decision, int64_t at) {
    m_goesOn.resize(decision);
    m_goesOn.push_back(at);
    // Erases every look-back at or after at, so firstLookBackFrom answers true again there when
    // the walk returns.
    m_lookedBackFrom.erase(m_lookedBackFrom.lower_bound(at), m_lookedBackFrom.end());
    m_wentOnAfterNoBox = std::min(m_wentOnAfterNoBox, at - 1);
}

bool WalkHistory::mayReadWhole(uint64_t size, uint64_t fileSize) {
    // Checked before adding, so the sum cannot overflow: with fileSize 1000 and 700 already read,
    // size 400 fails as 700 > 600.
    if (size > fileSize || m_readWhole > fileSize - size) return false;
    m_readWhole += size;
    return true;
}

bool WalkHistory::fragmentHeaderRead() {
    bool const lost = m_fragmentLostBefore;
    m_mayBeFragmentPassed = false;
    m_fragmentLostBefore = false;
    return lost;
}

}  // namespace mp4
}  // namespace orx
