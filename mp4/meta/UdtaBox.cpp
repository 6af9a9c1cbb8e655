/*
 * Builds `meta` with its handler box typed 'mdir' and with 'appl' in the first reserved word. It
 * writes that handler before the item list, and `udta` wraps `meta`.
 */
#include "mp4/meta/UdtaBox.h"

namespace orx {
namespace mp4 {

// The handler is always version 0 with flags 0, whatever `meta` is built with.
MetaBox::MetaBox(uint8_t version, uint32_t flags) : FullBox(fourCC("meta"), version, flags), m_hdlr(0, 0) {
    m_hdlr.setHandlerType(fourCC("mdir"));
    m_hdlr.m_reserved[0] = fourCC("appl");
    m_hdlr.setHandlerName("");
}

uint64_t MetaBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    uint64_t size = m_hdlr.DumpBox(ws);
    return size + m_ilst.DumpBox(ws);
}

UdtaBox::UdtaBox(uint8_t version, uint32_t flags) : Box(fourCC("udta")), m_meta(version, flags) {}

}  // namespace mp4
}  // namespace orx
