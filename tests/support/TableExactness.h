#pragma once

// Checks that every sample table of a file (stts, ctts, stss, stsc, stsz,
// stco, co64) ends exactly after its entries: their syntax leaves no room for
// trailing bytes, so unused room belongs in free-space boxes beside them.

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

}  // namespace testsupport
