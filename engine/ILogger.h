#pragma once

// Where the tool's verbose texts and warnings go. The logger is always owned
// by a shared pointer made from its concrete type, so it is never destroyed
// through this interface.
class ILogger {
public:
    virtual void logMessage(char const* text) = 0;
    // Hands on every text logged so far, before the run waits on something
    // outside it (a reader of a pipe would not see them otherwise).
    virtual void flush() {}

protected:
    ILogger() = default;
    ILogger(ILogger const&) = default;
    ILogger& operator=(ILogger const&) = default;
    ~ILogger() = default;
};
