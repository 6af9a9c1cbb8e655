#pragma once

#include <list>

// A list that keeps its element count beside it, so size() and empty() never
// walk the list. Elements must be added and removed through the operations
// below for the count to stay right.
template <class T>
class NBList : public std::list<T> {
public:
    using iterator = typename std::list<T>::iterator;

    NBList() = default;
    NBList(NBList const&) = default;
    NBList& operator=(NBList const&) = default;
    virtual ~NBList() = default;

    int size() const { return m_count; }
    bool empty() const { return m_count == 0; }

    void push_back(T const& value) {
        std::list<T>::push_back(value);
        ++m_count;
    }

    // Nothing to remove from an empty list.
    void pop_front() {
        if (m_count == 0) {
            return;
        }
        std::list<T>::pop_front();
        --m_count;
    }

    void clear() {
        std::list<T>::clear();
        m_count = 0;
    }

    // Moves every element of `other` before `position`; `other` ends empty.
    void splice(iterator position, NBList& other) {
        if (&other == this) {
            return;
        }
        std::list<T>::splice(position, other);
        m_count += other.m_count;
        other.m_count = 0;
    }

private:
    int m_count = 0;
};
