#pragma once

#include "engine/ILogger.h"

// The console logger: each text goes to standard output exactly as given.
class UNFRAGLogger : public ILogger {
public:
    void logMessage(char const* text) override;
    void flush() override;
};
