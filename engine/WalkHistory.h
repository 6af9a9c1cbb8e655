#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "engine/ScannedBytes.h"

namespace orx {
namespace mp4 {

// Where the walk over the top of the input went and what it passed there:
// the one place its decisions are kept, for its own later decisions and for
// pass 2.
//
// The first pass records, the second replays: pass 1 appends where the walk
// went on after each box it passed over at the top (and after bytes that are
// no box), in the order it met them; pass 2 takes them in that order and
// decides nothing. What pass 1 recorded it never rewrites, but in one call:
// where the walk goes back to a fragment it found in bytes it passed over
// (goBackTo), everything recorded from there on is forgotten at once (the
// decisions after the box the bytes lie in, the look-backs, where it went
// on after bytes that are no box), and is recorded again as the walk meets
// it a second time.
class WalkHistory {
public:
    // Pass 1 begins: nothing is recorded.
    void startRecording() { *this = WalkHistory(); }
    // Pass 2 begins: it replays from the first decision.
    void startReplaying() { m_replayed = 0; }

    // Pass 1: where the walk goes on after a box passed over.
    void recordGoesOn(int64_t at) { m_goesOn.push_back(at); }
    // Pass 2: the next decision; none past the last one recorded.
    std::optional<int64_t> replayGoesOn();

    // Where a box at the top whose size ran past the file ends, by its start.
    void noteRunOverEnd(int64_t start, int64_t end) { m_runOverEnds[start] = end; }
    std::optional<int64_t> runOverEnd(int64_t start) const;

    // Pass 1, since the last movie fragment read: bytes passed over
    // unsearched, in file order, each with the decision of the box they lie
    // in (the one recorded next).
    struct Unsearched {
        int64_t from;
        int64_t to;
        size_t decision;
    };
    void noteUnsearched(int64_t from, int64_t to);
    bool hasUnsearched() const { return !m_unsearched.empty(); }
    // Searched once: they are handed over and forgotten.
    std::vector<Unsearched> takeUnsearched();
    // The walk goes back to `at`, in bytes that lie in the box whose
    // decision was `decision`: that box ends there, and what was recorded
    // from `at` on is forgotten.
    void goBackTo(size_t decision, int64_t at);

    // Bytes that are no box at `start`: true the first time the walk looks
    // back from there (it does once from each place).
    bool firstLookBackFrom(int64_t start) { return m_lookedBackFrom.insert(start).second; }
    // Where the walk last went on after bytes that are no box; -1 before.
    int64_t wentOnAfterNoBox() const { return m_wentOnAfterNoBox; }
    void wentOnAfterNoBoxAt(int64_t at) { m_wentOnAfterNoBox = at; }
    // No fragment or media data starts at or after this; -1 until a search
    // found none.
    int64_t noBoxHiddenFrom() const { return m_noBoxHiddenFrom; }
    void noBoxHiddenFromAt(int64_t at) { m_noBoxHiddenFrom = at; }

    // Since the last fragment header read: a box passed over at the top that
    // may have been a movie fragment (a type nothing writes there), and
    // media data after it that lost samples, which shows it was one.
    void notePassedMayBeFragment() { m_mayBeFragmentPassed = true; }
    bool mayBeFragmentPassed() const { return m_mayBeFragmentPassed; }
    void noteFragmentLost() { m_fragmentLostBefore = true; }
    bool fragmentLostBefore() const { return m_fragmentLostBefore; }
    // A movie fragment is read: the bytes passed over before it are what
    // they say.
    void fragmentRead() { m_unsearched.clear(); }
    // Its header is read: whether a fragment was lost before it; the two
    // notes above start again.
    bool fragmentHeaderRead();

    // What the searches and zero checks read.
    ScannedBytes& scanned() { return m_scanned; }
    // A fragment found by its first bytes is read whole before it is
    // taken: all of them together read no more than the file holds, so
    // that no input makes the searches read more than about twice the
    // file, whatever its candidates claim. False, and nothing counted, for
    // one past that.
    bool mayReadWhole(uint64_t size, uint64_t fileSize);

private:
    std::vector<int64_t> m_goesOn;
    size_t m_replayed = 0;
    std::map<int64_t, int64_t> m_runOverEnds;
    std::vector<Unsearched> m_unsearched;
    std::set<int64_t> m_lookedBackFrom;
    int64_t m_wentOnAfterNoBox = -1;
    int64_t m_noBoxHiddenFrom = -1;
    bool m_mayBeFragmentPassed = false;
    bool m_fragmentLostBefore = false;
    ScannedBytes m_scanned;
    uint64_t m_readWhole = 0;
};

}  // namespace mp4
}  // namespace orx
