/*
 * Reports a FilePos narrowing that changed the value: an assertion report under a fixed source and
 * line, then a warning on standard error with both values, the caller's line and the source.
 */
#include "files/FilePos.h"

#include <cstdio>

#include "core/NBAssert.h"
#include "core/NBStrUtil.h"

namespace orx {
namespace util {

namespace {
char const kFilePosSource[] = "util/NBFileUtil";
wchar_t const kFilePosSourceWide[] = L"util/NBFileUtil";
const int kFilePosAssertLine = 341;
}  // namespace

void FilePos::printConversionWarning(long value, long narrowed, int line) {
    assertFailed(kFilePosSource, kFilePosAssertLine);
    // Values are widened to long long to match %lld; %S takes the wide source name.
    NBStrUtil::fprintf(stderr, L"Warning:  FilePos Conversion from %lld to %lld at %d in %S may have lost data ",
                       static_cast<long long>(value), static_cast<long long>(narrowed), line, kFilePosSourceWide);
}

}  // namespace util
}  // namespace orx
