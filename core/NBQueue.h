#pragma once

#include "core/NBList.h"

// First-in first-out over NBList; takes no lock of its own.
template <class T>
class NBQueue : public NBList<T> {
public:
    void push(T const& value) { this->push_back(value); }
    void pop() { this->pop_front(); }
    T& top() { return this->front(); }
};
