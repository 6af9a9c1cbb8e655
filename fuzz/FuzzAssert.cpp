// The assertion report of a program that links the library. No parser a
// library harness drives has a reason to make it, so it is a finding; the
// whole-conversion harness defines its own, as damaged media may cause it.
#include "core/NBAssert.h"
#include "fuzz/FuzzCheck.h"

void onFAssert(char* file, int line) { fuzzcheck::failed("no assertion report", file, line); }
