#include "engine/UnitLengths.h"

#include <algorithm>
#include <cstring>

namespace orx {
namespace mp4 {

namespace {

// Compared a block at a time: padding may fill most of a sample, and the
// copy passes every byte of it through here.
bool allZero(uint8_t const* bytes, uint64_t length) {
    static uint8_t const kZeros[4096] = {};
    for (uint64_t at = 0; at < length; at += sizeof kZeros) {
        if (std::memcmp(bytes + at, kZeros, std::min<uint64_t>(length - at, sizeof kZeros)) != 0) return false;
    }
    return true;
}

}  // namespace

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
    uint64_t const at = m_next > from ? m_next : from;
    if (at < end && !m_broken) m_broken = !allZero(bytes + (at - from), end - at);
}

}  // namespace mp4
}  // namespace orx
