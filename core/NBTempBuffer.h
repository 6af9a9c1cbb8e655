#pragma once

#include <cstddef>
#include <memory>

// Scratch space for conversions: on the stack up to N elements, else on the heap.
template <class T, std::size_t N = 1024>
class NBTempBuffer {
public:
    explicit NBTempBuffer(std::size_t count) : m_data(m_stack) {
        if (count > N) {
            m_heap.reset(new T[count]);
            m_data = m_heap.get();
        }
    }
    NBTempBuffer(NBTempBuffer const&) = delete;
    NBTempBuffer& operator=(NBTempBuffer const&) = delete;

    T* get() { return m_data; }

private:
    T m_stack[N];
    std::unique_ptr<T[]> m_heap;
    T* m_data;
};
