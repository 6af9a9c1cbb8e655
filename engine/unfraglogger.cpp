#include "engine/unfraglogger.h"

#include <cstdio>

void UNFRAGLogger::logMessage(char const* text) {
    if (text) std::fputs(text, stdout);
}

void UNFRAGLogger::flush() { std::fflush(stdout); }
