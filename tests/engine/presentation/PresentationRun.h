#pragma once
// One conversion of the presentation tests, run in the test process as the
// tool runs it, keeping what it printed.
#include <string>

#include "tests/support/Conversion.h"

namespace presentationtest {

struct ConversionRun {
    testsupport::ConversionResult result;
    std::string console;  // what the run printed without -v
};

// With split, the playlist is the output's name with ".smil".
ConversionRun convert(std::string const& input, std::string const& output, bool split, bool correct);

}  // namespace presentationtest
