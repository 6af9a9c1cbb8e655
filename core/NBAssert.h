#pragma once

// The two failure reporters of the library, the exception roots and the
// overflow policy of numeric narrowing. Kept free of the text types so that
// the text types themselves can report through it.

#include "core/NBException.h"
#include "core/typeconvertor.h"

namespace orx {
namespace util {

// Prints "Assert failed in <file> line <line>" to standard output (no line
// end) and the same text through perror, then returns: the caller goes on
// with its own fallback.
void assertFailed(char const* file, int line);

// Prints the same report with the word "Ensure" and throws an NBException
// whose reason is the report text.
[[noreturn]] void ensureFailed(char const* file, int line);

}  // namespace util
}  // namespace orx

// Supplied by the program (the tool forwards it to orx::util::assertFailed;
// tests record it). The media timestamp reports its misuse through it.
void onFAssert(char* file, int line);

// Report sites that name their own source and line call the reporters
// directly; these serve checks that report where they stand.
#define NB_ASSERT(cond) ((cond) ? (void)0 : orx::util::assertFailed(__FILE__, __LINE__))
#define NB_ENSURE(cond) ((cond) ? (void)0 : orx::util::ensureFailed(__FILE__, __LINE__))
