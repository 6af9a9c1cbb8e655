/*
 * Builds one report text per failure, prints it twice (plainly and through perror) and, for an
 * ensure, throws it as well, leaving errno as the caller had it.
 */
#include "core/NBAssert.h"

#include "core/NBString.h"

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// Reports name their source relative to the source-tree root.
char const kRootWord[] = "nimbar";

std::string reportText(char const* word, char const* file, int line) {
    std::string name = file ? file : "";
    std::string::size_type root = name.find(kRootWord);
    if (root != std::string::npos) {
        name.erase(0, root);
    }
    // Sixteen bytes hold any int in decimal, sign included.
    char lineText[16];
    std::snprintf(lineText, sizeof lineText, "%d", line);
    return std::string(word) + " failed in " + name + " line " + lineText;
}

// perror describes the caller's errno, not whatever printf left behind.
void printReport(std::string const& text, int callerErrno) {
    std::printf("%s", text.c_str());
    errno = callerErrno;
    std::perror(text.c_str());
}

}  // namespace

namespace orx {
namespace util {

void assertFailed(char const* file, int line) {
    int const callerErrno = errno;
    printReport(reportText("Assert", file, line), callerErrno);
    errno = callerErrno;
}

void ensureFailed(char const* file, int line) {
    int const callerErrno = errno;
    std::string const text = reportText("Ensure", file, line);
    printReport(text, callerErrno);
    errno = callerErrno;
    throw NBException(NBString(text.c_str()));
}

}  // namespace util
}  // namespace orx
