#pragma once

#include <boost/noncopyable.hpp>

// Growable byte buffer that written XML is collected in before it goes to a
// file in one write.
class NBConfigBuffer : private boost::noncopyable {
public:
    explicit NBConfigBuffer(int capacity = 0);
    ~NBConfigBuffer();

    // Appends count bytes; the buffer grows by what is missing plus 4096.
    void write(char const* bytes, int count);

    char const* buffer() const { return m_buffer; }
    int length() const { return m_length; }

private:
    char* m_buffer;
    int m_capacity;
    int m_length;
};
