#pragma once

#include "tests/support/MemoryWriteStream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace boxtest {

using Bytes = std::vector<uint8_t>;

// Bytes from a readable mix: "00 00 00 08 'skip'" style tokens.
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

inline uint32_t be32(Bytes const& data, size_t at) {
    return (uint32_t(data.at(at)) << 24) | (uint32_t(data.at(at + 1)) << 16) | (uint32_t(data.at(at + 2)) << 8) |
           uint32_t(data.at(at + 3));
}

inline uint64_t be64(Bytes const& data, size_t at) { return (uint64_t(be32(data, at)) << 32) | be32(data, at + 4); }

inline std::string fourcc(Bytes const& data, size_t at) {
    return std::string(reinterpret_cast<char const*>(data.data() + at), 4);
}

inline Bytes slice(Bytes const& data, size_t at, size_t count) {
    return Bytes(data.begin() + at, data.begin() + at + count);
}

// Offset of the first box whose type field is found at or after `from`
// (a plain byte search: good for the small files of these tests).
inline size_t find(Bytes const& data, std::string const& type, size_t from = 0) {
    for (size_t i = from; i + 8 <= data.size(); ++i) {
        if (fourcc(data, i + 4) == type) return i;
    }
    return std::string::npos;
}

}  // namespace boxtest
