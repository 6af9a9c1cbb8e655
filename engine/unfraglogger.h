#pragma once

#include "engine/ILogger.h"

// The console logger: each text goes to standard output exactly as given;
// a text the console cannot take is dropped without failing the run.
class UNFRAGLogger : public ILogger {
public:
    void logMessage(char const* text) override;
    void flush() override;
};
