/*
 * Assembles a track's sample table box by writing its child tables in a fixed order, each followed
 * by its reserve, and summing what they report into the payload size.
 */
#include "mp4/tables/SampleTableBox.h"

namespace orx {
namespace mp4 {

SampleTableBox::SampleTableBox(uint8_t version, uint32_t flags, uint32_t descriptionArg)
    : Box(fourCC("stbl")),
      m_stts(version, flags),
      m_ctts(version, flags),
      m_stsd(descriptionArg),
      m_stsz(version, flags),
      m_stsc(version, flags),
      m_co64(version, flags),
      m_stss(version, flags) {}

uint64_t SampleTableBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    // The order of these calls is the order on disk. ctts and stss count only while their present
    // flags are set, so the returned size depends on the flags at the time of each write.
    uint64_t size = m_stsd.DumpBoxAndReserve(ws);
    size += m_stts.DumpBoxAndReserve(ws);
    size += m_stsc.DumpBoxAndReserve(ws);
    size += m_stsz.DumpBoxAndReserve(ws);
    size += m_co64.DumpBoxAndReserve(ws);
    if (m_cttsPresent != 0) size += m_ctts.DumpBoxAndReserve(ws);
    if (m_stssPresent != 0) size += m_stss.DumpBoxAndReserve(ws);
    return size;
}

}  // namespace mp4
}  // namespace orx
