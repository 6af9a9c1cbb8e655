/*
 * Records each reported misuse as "file:line" in a process-wide list, with a null file recorded as
 * empty. One mutex guards both appending in onFAssert and clearing.
 */
#include "tests/support/RecordingAssert.h"

#include <mutex>

namespace {
std::mutex g_mutex;
}

namespace testsupport {

std::vector<std::string>& fassertReports() {
    static std::vector<std::string> reports;
    return reports;
}

void clearFAssertReports() {
    std::lock_guard<std::mutex> lock(g_mutex);
    fassertReports().clear();
}

}  // namespace testsupport

void onFAssert(char* file, int line) {
    std::lock_guard<std::mutex> lock(g_mutex);
    testsupport::fassertReports().push_back(std::string(file ? file : "") + ":" + std::to_string(line));
}
