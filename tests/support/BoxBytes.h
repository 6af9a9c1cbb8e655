#pragma once

// Byte-layout helpers for the tests of the box model.

#include "tests/support/MemoryWriteStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace boxbytes {

using Bytes = std::vector<uint8_t>;

// "00 00 00 08 'skip'" style tokens: hex bytes and quoted text.
inline Bytes bytes(std::initializer_list<std::string> parts) {
    Bytes out;
    for (std::string const& part : parts) {
        if (part.size() >= 2 && part.front() == '\'' && part.back() == '\'') {
            out.insert(out.end(), part.begin() + 1, part.end() - 1);
        } else {
            out.push_back(uint8_t(std::stoul(part, nullptr, 16)));
        }
    }
    return out;
}

inline Bytes operator+(Bytes a, Bytes const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes zeros(size_t count) { return Bytes(count, 0); }

inline uint32_t be32(Bytes const& data, size_t at) {
    return (uint32_t(data.at(at)) << 24) | (uint32_t(data.at(at + 1)) << 16) | (uint32_t(data.at(at + 2)) << 8) |
           uint32_t(data.at(at + 3));
}

inline uint16_t be16(Bytes const& data, size_t at) { return uint16_t((data.at(at) << 8) | data.at(at + 1)); }

inline uint64_t be64(Bytes const& data, size_t at) { return (uint64_t(be32(data, at)) << 32) | be32(data, at + 4); }

inline std::string type(Bytes const& data, size_t at) {
    return std::string(reinterpret_cast<char const*>(data.data() + at + 4), 4);
}

inline Bytes slice(Bytes const& data, size_t at, size_t count) {
    return Bytes(data.begin() + long(at), data.begin() + long(at + count));
}

inline std::string fourcc(Bytes const& data, size_t at) {
    return std::string(reinterpret_cast<char const*>(data.data() + at), 4);
}

// Offset of the first box whose type field is found at or after `from`
// (a plain byte search: good for the small files of these tests).
inline size_t find(Bytes const& data, std::string const& type, size_t from = 0) {
    for (size_t i = from; i + 8 <= data.size(); ++i) {
        if (fourcc(data, i + 4) == type) return i;
    }
    return std::string::npos;
}

// The box at `at` (its size field), as bytes.
inline Bytes box(Bytes const& data, size_t at) { return slice(data, at, be32(data, at)); }

// Writes a box and returns its bytes, checking that DumpBox returned their count.
template <class B>
Bytes written(B& b) {
    testsupport::MemoryWriteStream ws;
    uint64_t total = b.DumpBox(&ws);
    EXPECT_EQ(total, ws.bytes().size()) << "DumpBox result differs from the bytes written";
    EXPECT_EQ(total, b.DumpBox(nullptr)) << "measuring differs from writing";
    return ws.bytes();
}

// Runs f and tells whether the box model reported an impossible state.
template <class F>
bool reportsAssertion(F f) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    return out.find("Assert failed in z4azovoveduvadi/source/f4vboxes") != std::string::npos;
}

}  // namespace boxbytes
