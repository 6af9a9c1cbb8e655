#pragma once

// The track run `trun`: one entry per sample of a fragment. The reader turns
// runs straight into sample-table entries, so the tool never builds one.

#include "mp4/base/Box.h"

#include <vector>

namespace orx {
namespace mp4 {

class TrackRunBox : public FullBox {
public:
    // The flags that say which fields are present.
    static constexpr uint32_t kDataOffsetPresent = 0x1;
    static constexpr uint32_t kFirstSampleFlagsPresent = 0x4;
    static constexpr uint32_t kDurationPresent = 0x100;
    static constexpr uint32_t kSizePresent = 0x200;
    static constexpr uint32_t kFlagsPresent = 0x400;
    static constexpr uint32_t kCompositionOffsetPresent = 0x800;
    static constexpr uint64_t kNoPosition = ~uint64_t(0);

    struct Entry {
        uint32_t duration;
        uint32_t size;
        uint32_t flags;
        uint32_t compositionOffset;
    };

    TrackRunBox(uint8_t version, uint32_t flags);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
    // A run without entries writes nothing, not even its header, and is 0
    // bytes long.
    uint64_t DumpBox(Quenda::IVWriteStream* ws) override;

    void addSample(uint32_t duration, uint32_t size, uint32_t flags, uint32_t compositionOffset);
    // Replaces the last entry's duration; a run without entries is unchanged.
    void UpdateLastPacketDuration(uint32_t duration);
    // Stream position of the last entry's duration field as last written.
    uint64_t GetLastDurationPosition() const { return m_lastDurationPosition; }

    void setDataOffset(int32_t offset) { m_dataOffset = offset; }
    void setFirstSampleFlags(uint32_t flags) { m_firstSampleFlags = flags; }

    int32_t m_dataOffset = 0;
    uint32_t m_firstSampleFlags = 0;
    std::vector<Entry> m_entries;
    uint64_t m_lastDurationPosition = kNoPosition;
};

}  // namespace mp4
}  // namespace orx
