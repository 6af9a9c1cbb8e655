#include "engine/unfraglogger.h"

#include <cstdio>

void UNFRAGLogger::logMessage(char const* text) {
    // A console that cannot take the text (one that went away, a full disk
    // under a redirection) is no reason to fail the conversion: the text is
    // dropped and the next one tried again.
    if (text && std::fputs(text, stdout) == EOF) std::clearerr(stdout);
}

void UNFRAGLogger::flush() { std::fflush(stdout); }
