#include "engine/UnitLengths.h"

namespace orx {
namespace mp4 {

void UnitLengths::feed(uint8_t const* bytes, uint64_t length) {
    uint64_t const from = m_fed;
    uint64_t const end = from + length;
    m_fed = end;
    while (!m_broken && !m_padding && m_next < end) {
        if (m_size - m_next < m_prefixSize || m_prefixSize == 0) {
            m_padding = true;
            break;
        }
        while (m_prefixRead < m_prefixSize && m_next + m_prefixRead < end) {
            m_unit = (m_unit << 8) | bytes[m_next + m_prefixRead - from];
            ++m_prefixRead;
        }
        if (m_prefixRead < m_prefixSize) return;
        // A prefix of zeros ends the units: padding follows. A unit past
        // the sample's end is no unit of it.
        if (m_unit == 0) {
            m_padding = true;
        } else if (m_unit > m_size - m_next - m_prefixSize) {
            m_broken = true;
        } else {
            m_next += m_prefixSize + m_unit;
        }
        m_unit = 0;
        m_prefixRead = 0;
    }
    if (!m_padding) return;
    for (uint64_t at = m_next > from ? m_next : from; at < end && !m_broken; ++at) {
        m_broken = bytes[at - from] != 0;
    }
}

}  // namespace mp4
}  // namespace orx
