#pragma once

// Checks that every sample table of a file (stts, ctts, stss, stsc, stsz,
// stco, co64) ends exactly after its entries: their syntax leaves no room for
// trailing bytes, so unused room belongs in free-space boxes beside them.
// Handler boxes end with their name's terminating zero byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// One line per table that is longer or shorter than its entries (naming
// the table, its track and the difference), or that cannot be walked to.
std::vector<std::string> sampleTableFaults(uint8_t const* data, std::size_t size);

inline std::vector<std::string> sampleTableFaults(std::string const& file) {
    return sampleTableFaults(reinterpret_cast<uint8_t const*>(file.data()), file.size());
}

inline std::vector<std::string> sampleTableFaults(std::vector<uint8_t> const& file) {
    return sampleTableFaults(file.data(), file.size());
}

// One line per handler box (of a track or of the metadata) whose name is
// not zero-terminated, as its syntax wants.
std::vector<std::string> handlerFaults(uint8_t const* data, std::size_t size);

inline std::vector<std::string> handlerFaults(std::string const& file) {
    return handlerFaults(reinterpret_cast<uint8_t const*>(file.data()), file.size());
}

inline std::vector<std::string> handlerFaults(std::vector<uint8_t> const& file) {
    return handlerFaults(file.data(), file.size());
}

}  // namespace testsupport
