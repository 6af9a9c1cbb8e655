#pragma once
#include <string>
#include <vector>

namespace testsupport {

// Every test binary links the recording onFAssert below instead of the tool's
// one, so tests can see which misuse was reported.
std::vector<std::string>& fassertReports();
void clearFAssertReports();

}  // namespace testsupport
