/*
 * Keeps a bounded list of random-access points per track and writes it with the closing
 * `mfra`/`mfro` pair. When addSample reaches the entry limit, it calls RemoveSamples for one
 * bounded thinning step. After each full sweep, the sampling interval goes from 0 to 1, 3, 7 and
 * so on, so the list fills ever more slowly. The `mfra` writes the included `tfra`s first and only
 * then fixes the `mfro`'s size field.
 */
#include "mp4/fragments/MovieFragmentRandomAccessBox.h"

#include "mp4/base/BoxStream.h"

#include <algorithm>

namespace orx {
namespace mp4 {

// The version and flags arguments are ignored.
TrackFragmentRandomAccessBox::TrackFragmentRandomAccessBox(uint8_t, uint32_t) : FullBox(fourCC("tfra"), 1, 0) {}

void TrackFragmentRandomAccessBox::addSample(uint64_t time, uint64_t moofOffset, uint32_t trafNumber,
                                             uint32_t trunNumber, uint32_t sampleNumber) {
    // Once the interval reaches the limit, no further sample is taken; with kNoLimit the interval
    // stays 0 and this never triggers.
    if (m_samplingInterval >= m_entryLimit) {
        return;
    }
    // At the limit, a finished sweep starts a new one over the whole list and slows the sampling
    // rate; an unfinished sweep resumes where it stopped.
    if (m_entryLimit != kNoLimit && m_entryCount >= m_entryLimit) {
        if (m_sweepComplete) {
            m_thinFrom = 0;
            m_thinTo = m_entries.size();
            m_samplingInterval = m_samplingInterval * 2 + 1;
        }
        RemoveSamples(m_thinFrom, m_thinTo);
    }
    // A sample is stored only when the counter equals the interval: with interval 3, three calls
    // are skipped and the fourth is kept.
    if (m_skipCounter != m_samplingInterval) {
        ++m_skipCounter;
        return;
    }
    m_entries.push_back(Entry{time, moofOffset, trafNumber, trunNumber, sampleNumber});
    ++m_entryCount;
    m_skipCounter = 0;
}

void TrackFragmentRandomAccessBox::RemoveSamples(std::size_t from, std::size_t to) {
    to = std::min(to, m_entries.size());
    // The walk budget grows with the limit: a limit of 100 allows 21 positions per step.
    std::size_t budget = std::size_t(m_entryLimit / 5) + 1;
    std::size_t position = from;
    // Example: [A,B,C,D,E] over [0,5) keeps A and drops B, keeps C and drops D, then keeps E,
    // leaving [A,C,E] and a finished sweep.
    for (std::size_t walked = 0; position < to && walked < budget; ++walked) {
        // Keep the entry at position, drop the one after it.
        if (position + 1 < to) {
            m_entries.erase(m_entries.begin() + std::ptrdiff_t(position + 1));
            --to;
        }
        ++position;
    }
    m_entryCount = uint32_t(m_entries.size());
    // If the budget ran out first, the next call continues from this position.
    m_sweepComplete = position >= to;
    m_thinFrom = m_sweepComplete ? 0 : position;
    m_thinTo = m_sweepComplete ? m_entries.size() : to;
}

uint64_t TrackFragmentRandomAccessBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    // Version 1 entries take 8+8+12 = 28 bytes and version 0 entries 4+4+12 = 20; the 12 fixed
    // bytes are the track ID, the length sizes and the count.
    uint64_t perEntry = (m_version != 0 ? 16 : 8) + 12;
    uint64_t size = 12 + perEntry * m_entries.size();
    if (ws == nullptr) {
        return size;
    }
    if (m_entryCount != m_entries.size()) {
        // The mismatch is reported, but the write goes on.
        boxAssertFailed(__LINE__);
    }
    out::put32(ws, m_trackId);
    out::put32(ws, m_lengthSizes);
    out::put32(ws, uint32_t(m_entries.size()));
    out::BlockWriter block(ws);
    for (Entry const& entry : m_entries) {
        if (m_version != 0) {
            block.add64(entry.time);
            block.add64(entry.moofOffset);
        } else {
            block.add32(uint32_t(entry.time));
            block.add32(uint32_t(entry.moofOffset));
        }
        block.add32(entry.trafNumber);
        block.add32(entry.trunNumber);
        block.add32(entry.sampleNumber);
    }
    return size;
}

uint64_t MovieFragmentRandomAccessOffsetBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    out::put32(ws, m_mfraSize);
    return 4;
}

MovieFragmentRandomAccessBox::MovieFragmentRandomAccessBox() : Box(fourCC("mfra")) {
    // The two slots come preset with track IDs 1 and 2.
    m_tfra[0].SetTrackID(1);
    m_tfra[1].SetTrackID(2);
}

uint64_t MovieFragmentRandomAccessBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    uint64_t size = 0;
    for (int i = 0; i < 2; ++i) {
        if (m_include[i]) size += m_tfra[i].DumpBox(ws);
    }
    // The `mfro` is only sized here; it is written after its field is set.
    uint64_t mfroSize = m_mfro.DumpBox(nullptr);
    // The `mfro` closes the file with the size of the whole `mfra`, so a
    // reader can find it from the end.
    uint64_t payload = size + mfroSize;
    // The flag passed to headerSize says whether the payload plus a large header reaches 2^32, so
    // the counted header has the form the box would need.
    m_mfro.m_mfraSize = uint32_t(payload + headerSize(payload + headerSize(true) >= (uint64_t(1) << 32)));
    return size + m_mfro.DumpBox(ws);
}

}  // namespace mp4
}  // namespace orx
