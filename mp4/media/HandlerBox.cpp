#include "mp4/media/HandlerBox.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

HandlerBox::HandlerBox(uint8_t version, uint32_t flags) : FullBox(fourCC("hdlr"), version, flags), m_name("temp") {}

void HandlerBox::setHandlerName(char const* name) { m_name = name != nullptr ? name : ""; }

uint64_t HandlerBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    out::put32(ws, m_preDefined);
    out::put32(ws, m_handlerType);
    for (uint32_t word : m_reserved) {
        out::put32(ws, word);
    }
    // The name is a zero-terminated string: readers that walk the box by its
    // syntax expect the terminator even after an empty name.
    out::putBytes(ws, reinterpret_cast<uint8_t const*>(m_name.c_str()), m_name.size() + 1);
    return 21 + m_name.size();
}

}  // namespace mp4
}  // namespace orx
