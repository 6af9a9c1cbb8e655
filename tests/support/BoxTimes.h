#pragma once
// The movie, track and media headers carry the clock at the time they were
// made, so two flattenings of one input differ there whenever they straddle a
// second. Tests that compare whole outputs compare them with those times
// cleared.
#include <cstdint>
#include <vector>

namespace testsupport {

// `file` with the creation and modification times of every mvhd, tkhd and
// mdhd set to zero; everything else, damaged boxes included, is left as it is.
std::vector<uint8_t> withoutBoxTimes(std::vector<uint8_t> file);

}  // namespace testsupport
