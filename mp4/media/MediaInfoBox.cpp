/*
 * Writes a track's `minf` payload: the one media-kind header the media type selects, then the data
 * information and then the sample table. All four headers are built and kept, but only the
 * selected one is dumped, and the returned size is the sum of what the three dumps report.
 */
#include "mp4/media/MediaInfoBox.h"

namespace orx {
namespace mp4 {

MediaInfoBox::MediaInfoBox(uint8_t version, uint32_t flags)
    : Box(fourCC("minf")),
      m_vmhd(version, flags),
      m_smhd(version, flags),
      m_hmhd(version, flags),
      m_nmhd(version, flags),
      m_dinf(version, flags),
      m_stbl(version, flags, 0) {}

uint64_t MediaInfoBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    uint64_t size = 0;
    switch (m_mediaType) {
        case kMinfHint:
            size += m_hmhd.DumpBox(ws);
            break;
        case kMinfNull:
            size += m_nmhd.DumpBox(ws);
            break;
        case kMinfSound:
            size += m_smhd.DumpBox(ws);
            break;
        // Video and every type not listed above go here, so each of them gets the `vmhd`.
        default:
            size += m_vmhd.DumpBox(ws);
            break;
    }
    size += m_dinf.DumpBox(ws);
    size += m_stbl.DumpBox(ws);
    return size;
}

}  // namespace mp4
}  // namespace orx
