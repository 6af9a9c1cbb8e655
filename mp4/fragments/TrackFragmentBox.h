#pragma once

// The track fragment `traf` with its header `tfhd`. The reader keeps the
// current fragment's per-track header in them.

#include "mp4/base/Box.h"
#include "mp4/fragments/TrackRunBox.h"

#include <memory>
#include <vector>

namespace orx {
namespace mp4 {

class TrackFragmentHeaderBox : public FullBox {
public:
    // The flags that say which optional fields are present.
    static constexpr uint32_t kBaseDataOffsetPresent = 0x1;
    static constexpr uint32_t kSampleDescIndexPresent = 0x2;
    static constexpr uint32_t kDefaultDurationPresent = 0x8;
    static constexpr uint32_t kDefaultSizePresent = 0x10;
    static constexpr uint32_t kDefaultFlagsPresent = 0x20;

    TrackFragmentHeaderBox(uint8_t version = 0, uint32_t flags = 0, uint32_t trackId = 0);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    void setTrackID(uint32_t id) { m_trackId = id; }
    uint32_t getTrackID() const { return m_trackId; }
    void setBaseDataOffset(uint64_t offset) { m_baseDataOffset = offset; }
    uint64_t getBaseDataOffset() const { return m_baseDataOffset; }
    void setSampleDescIndex(uint32_t index) { m_sampleDescIndex = index; }
    uint32_t getSampleDescIndex() const { return m_sampleDescIndex; }
    void setDefaultSampleDuration(uint32_t duration) { m_defaultSampleDuration = duration; }
    uint32_t getDefaultSampleDuration() const { return m_defaultSampleDuration; }
    void setDefaultSampleSize(uint32_t size) { m_defaultSampleSize = size; }
    uint32_t getDefaultSampleSize() const { return m_defaultSampleSize; }
    void setDefaultSampleFlags(uint32_t flags) { m_defaultSampleFlags = flags; }
    uint32_t getDefaultSampleFlags() const { return m_defaultSampleFlags; }

    uint32_t m_trackId;
    uint64_t m_baseDataOffset = 0;
    uint32_t m_sampleDescIndex = 0;
    uint32_t m_defaultSampleDuration = 0;
    uint32_t m_defaultSampleSize = 0;
    uint32_t m_defaultSampleFlags = 0;
};

class TrackFragmentBox : public Box {
public:
    static constexpr uint64_t kNoPosition = ~uint64_t(0);

    TrackFragmentBox();
    // Copies the traf number, the header and a new copy of every run; the
    // copy has no current run.
    TrackFragmentBox(TrackFragmentBox const& other);
    explicit TrackFragmentBox(TrackFragmentBox const* other) : TrackFragmentBox(*other) {}
    TrackFragmentBox& operator=(TrackFragmentBox const& other);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    // A new version 0 run with the given flags, appended and made current.
    std::shared_ptr<TrackRunBox> AddNewTRun(uint32_t flags);
    void SetTrafNumber(uint32_t number) { m_trafNumber = number; }
    uint32_t GetTrafNumber() const { return m_trafNumber; }
    // The last written run's last duration position.
    uint64_t GetLastDurationPosition() const { return m_lastDurationPosition; }

    uint32_t m_trafNumber = 1;
    uint64_t m_lastDurationPosition = kNoPosition;
    std::shared_ptr<TrackRunBox> m_currentRun;
    TrackFragmentHeaderBox m_tfhd;
    std::vector<std::shared_ptr<TrackRunBox>> m_runs;
};

}  // namespace mp4
}  // namespace orx
