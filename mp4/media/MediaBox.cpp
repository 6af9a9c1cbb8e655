/*
 * Writes `mdia`'s children in order (header, handler, media info), then a `skip` sized so the
 * handler name and the skip together take kHandlerNameRoom bytes.
 */
#include "mp4/media/MediaBox.h"

namespace orx {
namespace mp4 {

MediaBox::MediaBox(uint8_t version, uint32_t flags)
    : Box(fourCC("mdia")),
      m_mdhd(version, flags),
      m_hdlr(0, flags),
      m_minf(version, flags),
      m_reserve(kHandlerNameRoom) {}

uint64_t MediaBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    // A 4-byte name gives a 1020-byte reserve; a 1500-byte name clamps it to 0.
    m_reserve.setSkipSizeClamped(int64_t(kHandlerNameRoom) - int64_t(m_hdlr.getHdlrStringLength()));
    uint64_t size = m_mdhd.DumpBox(ws);
    size += m_hdlr.DumpBox(ws);
    size += m_minf.DumpBox(ws);
    size += m_reserve.DumpBox(ws);
    return size;
}

}  // namespace mp4
}  // namespace orx
