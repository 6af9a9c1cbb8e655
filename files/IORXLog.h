#pragma once

#include "core/NBString.h"

// The log that a host hands to the plug-in file I/O.
class IORXLog {
public:
    enum Level { LEVEL_WARNING = 2, LEVEL_ERROR = 3 };

    // A ready text. The file I/O passes an empty category and flags 0.
    virtual void logText(NBString const& category, NBString const& text, int level, int flags) = 0;
    // A message of the host's catalogue with one argument.
    virtual void logCatalog(int facility, int messageId, NBString const& argument, int level) = 0;

protected:
    ~IORXLog() = default;
};
