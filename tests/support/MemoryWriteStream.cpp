/*
 * Keeps the written bytes in a vector with a current position, so tests can inspect exactly what a
 * writer produced. Every write first passes checkWritable, which fails when the stream is closed
 * or a failure status was injected. Writes then grow the vector with zeros up to the position plus
 * the length, copy the data and advance. Multi-byte values are split into bytes by putValue and go
 * through Write.
 */
#include "tests/support/MemoryWriteStream.h"

#include <cstring>

namespace testsupport {

int32_t MemoryWriteStream::GetPos(uint64_t* pos) const {
    if (pos == nullptr) {
        return Quenda::kVWSNullPointer;
    }
    *pos = m_pos;
    return Quenda::kVWSOk;
}

int32_t MemoryWriteStream::SetPos(uint64_t pos) {
    m_pos = pos;
    return Quenda::kVWSOk;
}

int32_t MemoryWriteStream::checkWritable() {
    // A closed stream takes precedence over an injected status; only the first non-ok status is
    // kept in m_error, so later failures do not replace it.
    int32_t status = !m_open ? Quenda::kVWSNotOpen : m_failStatus;
    if (status != Quenda::kVWSOk && m_error == Quenda::kVWSOk) {
        m_error = status;
    }
    return status;
}

int32_t MemoryWriteStream::Write(uint32_t length, uint8_t const* data) {
    int32_t status = checkWritable();
    if (status != Quenda::kVWSOk) {
        return status;
    }
    // A position left past the end by SetPos gets the gap filled with zeros by resize before the
    // copy.
    if (m_bytes.size() < m_pos + length) {
        m_bytes.resize(m_pos + length);
    }
    if (length > 0) {
        std::memcpy(m_bytes.data() + m_pos, data, length);
    }
    m_pos += length;
    return Quenda::kVWSOk;
}

int32_t MemoryWriteStream::PutZeros(uint64_t count) {
    int32_t status = checkWritable();
    if (status != Quenda::kVWSOk) {
        return status;
    }
    if (m_bytes.size() < m_pos + count) {
        m_bytes.resize(m_pos + count);
    }
    std::memset(m_bytes.data() + m_pos, 0, count);
    m_pos += count;
    return Quenda::kVWSOk;
}

int32_t MemoryWriteStream::putValue(uint64_t value, int bytes) {
    uint8_t out[8];
    for (int i = 0; i < bytes; ++i) {
        // With m_hostOrder the least significant byte goes first, otherwise the most significant;
        // e.g. 0x0102 in 2 bytes becomes 01 02 without it and 02 01 with it.
        int shift = m_hostOrder ? 8 * i : 8 * (bytes - 1 - i);
        out[i] = static_cast<uint8_t>(value >> shift);
    }
    return Write(static_cast<uint32_t>(bytes), out);
}

int32_t MemoryWriteStream::PutFloat(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return putValue(bits, 4);
}

int32_t MemoryWriteStream::PutDouble(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return putValue(bits, 8);
}

}  // namespace testsupport
