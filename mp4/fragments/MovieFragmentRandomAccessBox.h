#pragma once

// The random-access boxes of a fragmented file: `mfra` holding up to two
// track-fragment random-access boxes `tfra` and the closing `mfro`. Part of
// the model; the tool writes no fragmented file and never builds them.

#include "mp4/base/Box.h"

#include <cstddef>
#include <vector>

namespace orx {
namespace mp4 {

// A bounded index of random-access points: once the entry limit is reached
// it thins itself, a few entries per addition, and takes new samples at half
// the rate after every sweep.
class TrackFragmentRandomAccessBox : public FullBox {
public:
    static constexpr uint32_t kNoLimit = 0xFFFFFFFF;

    struct Entry {
        uint64_t time;
        uint64_t moofOffset;
        uint32_t trafNumber;
        uint32_t trunNumber;
        uint32_t sampleNumber;
    };

    // Always version 1 and flags 0.
    TrackFragmentRandomAccessBox(uint8_t version = 1, uint32_t flags = 0);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    void SetTrackID(uint32_t id) { m_trackId = id; }
    void SetMaxNumEntries(uint32_t limit) { m_entryLimit = limit; }
    void addSample(uint64_t time, uint64_t moofOffset, uint32_t trafNumber, uint32_t trunNumber,
                   uint32_t sampleNumber);
    // One thinning step over the entries [from, to): removes every second
    // entry, walking at most limit / 5 + 1 positions, and remembers where the
    // next step resumes. Reaching the range's end completes the sweep.
    void RemoveSamples(std::size_t from, std::size_t to);

    uint32_t m_trackId = 1;
    uint32_t m_lengthSizes = 0x3F;  // traf, trun and sample numbers of 4 bytes
    uint32_t m_entryCount = 0;
    uint32_t m_entryLimit = kNoLimit;
    uint32_t m_samplingInterval = 0;
    uint32_t m_skipCounter = 0;
    bool m_sweepComplete = true;
    std::vector<Entry> m_entries;
    std::size_t m_thinFrom = 0;
    std::size_t m_thinTo = 0;
};

class MovieFragmentRandomAccessOffsetBox : public FullBox {
public:
    explicit MovieFragmentRandomAccessOffsetBox(uint8_t version = 0) : FullBox(fourCC("mfro"), version, 0) {}

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    // The total size of the enclosing `mfra`.
    uint32_t m_mfraSize = 0;
};

class MovieFragmentRandomAccessBox : public Box {
public:
    MovieFragmentRandomAccessBox();

    // The included `tfra`s, then the `mfro`, which is given the box's size.
    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    TrackFragmentRandomAccessBox m_tfra[2];
    bool m_include[2] = {false, false};
    MovieFragmentRandomAccessOffsetBox m_mfro;
};

}  // namespace mp4
}  // namespace orx
