#pragma once

// The media information box `minf`: the media-kind header, the data
// information and the sample table of one track.

#include "mp4/base/Box.h"
#include "mp4/media/DataInfoBox.h"
#include "mp4/media/MediaInfoHeaders.h"
#include "mp4/tables/SampleTableBox.h"

namespace orx {
namespace mp4 {

enum minfHeaderType : uint32_t {
    kMinfVideo = 1,
    kMinfSound = 2,
    kMinfHint = 3,
    kMinfData = 4,
    kMinfNull = 5,
};

class MediaInfoBox : public Box {
public:
    MediaInfoBox(uint8_t version, uint32_t flags);
    MediaInfoBox(MediaInfoBox const& other) = default;
    explicit MediaInfoBox(MediaInfoBox const* other) : MediaInfoBox(*other) {}
    MediaInfoBox& operator=(MediaInfoBox const& other) = default;

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    void setMediaType(minfHeaderType type) { m_mediaType = type; }
    minfHeaderType getMediaType() const { return m_mediaType; }

    VideoMediaHeaderBox m_vmhd;
    SoundMediaHeaderBox m_smhd;
    HintMediaHeaderBox m_hmhd;
    NullMediaHeaderBox m_nmhd;
    DataInfoBox m_dinf;
    SampleTableBox m_stbl;
    minfHeaderType m_mediaType = kMinfVideo;
};

}  // namespace mp4
}  // namespace orx
