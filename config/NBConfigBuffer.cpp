/*
 * Collects bytes in one owned heap array, which is replaced by a larger copy whenever a write does
 * not fit.
 */
#include "config/NBConfigBuffer.h"

#include <climits>
#include <cstring>

#include "core/NBAssert.h"

// Never allocates zero bytes, so m_buffer always points at an array.
NBConfigBuffer::NBConfigBuffer(int capacity)
    : m_buffer(new char[capacity > 0 ? capacity : 1]), m_capacity(capacity > 0 ? capacity : 1), m_length(0) {}

NBConfigBuffer::~NBConfigBuffer() { delete[] m_buffer; }

void NBConfigBuffer::write(char const* bytes, int count) {
    if (count <= 0) {
        return;
    }
    if (count > m_capacity - m_length) {
        // Tested by subtraction so that m_length + count + 4096 cannot overflow int; such a write
        // is dropped whole.
        if (count > INT_MAX - 4096 - m_length) {
            NB_ASSERT(!"configuration text too long");
            return;
        }
        int const capacity = m_length + count + 4096;
        char* grown = new char[capacity];
        std::memcpy(grown, m_buffer, m_length);
        delete[] m_buffer;
        m_buffer = grown;
        m_capacity = capacity;
    }
    std::memcpy(m_buffer + m_length, bytes, count);
    m_length += count;
}
