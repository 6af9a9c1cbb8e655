#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/NBString.h"
#include "core/NBStringPool.h"

// Bytes of a narrow literal, including bytes above 0x7F, as one text.
inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

inline std::wstring wide(NBString const& s) {
    return std::wstring(s.c_str(), static_cast<std::size_t>(s.length()));
}

inline int capacityOf(NBString const& s) {
    return NBStringPool::capacityFor(s.length());
}

inline bool isSharedEmpty(NBString const& s) {
    return NBStringPool::isNull(s.c_str());
}

// Everything the code under test printed to standard output meanwhile.
template <class F>
std::string stdoutOf(F&& action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}
