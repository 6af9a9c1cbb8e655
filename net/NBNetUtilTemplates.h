#pragma once

// Small generic helpers of the interface enumeration.

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

namespace orx {
namespace util {

// An all-zero value of a plain type.
template <class T>
T zero() {
    static_assert(std::is_trivially_copyable<T>::value, "zero() is for plain types");
    T value;
    std::memset(&value, 0, sizeof value);
    return value;
}

// Copies one value into each element it is applied to.
template <class T>
class Assign {
public:
    explicit Assign(T const& value) : m_value(value) {}
    void operator()(T& element) const { element = m_value; }

private:
    T m_value;
};

template <class Range, class T>
void assign(Range& range, T const& value) {
    std::for_each(range.begin(), range.end(), Assign<T>(value));
}

// The first element's address; null when the vector has no storage.
template <class T>
T* addressOfVector(std::vector<T>& vector) {
    return vector.capacity() == 0 ? nullptr : vector.data();
}

}  // namespace util
}  // namespace orx
