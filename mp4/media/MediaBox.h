#pragma once

// The media box `mdia`. It ends with a `skip` that makes up for the length of
// the handler name, so the box keeps one size whatever name the input gives.

#include "mp4/base/Box.h"
#include "mp4/base/FreeSpaceBox.h"
#include "mp4/media/HandlerBox.h"
#include "mp4/media/MediaHeaderBox.h"
#include "mp4/media/MediaInfoBox.h"

namespace orx {
namespace mp4 {

class MediaBox : public Box {
public:
    // Room for handler names up to this many bytes; longer names make the
    // box grow (the reserve never goes below zero).
    static constexpr uint64_t kHandlerNameRoom = 1024;

    MediaBox(uint8_t version, uint32_t flags);
    MediaBox(MediaBox const& other) = default;
    explicit MediaBox(MediaBox const* other) : MediaBox(*other) {}
    MediaBox& operator=(MediaBox const& other) = default;

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    MediaHeaderBox m_mdhd;
    HandlerBox m_hdlr;
    MediaInfoBox m_minf;
    FreeSpaceBox m_reserve;
};

}  // namespace mp4
}  // namespace orx
