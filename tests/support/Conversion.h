#pragma once
// Runs one whole conversion in the test process and reports how it ended.
#include <functional>
#include <string>

#include "engine/F4VFlattenJob.h"
#include "engine/ILogger.h"

namespace testsupport {

// Keeps everything a conversion prints through its logger, and shows each
// text to onText_ when set.
class CaptureLogger : public ILogger {
public:
    void logMessage(char const* text) override {
        text_ += text;
        if (onText_) onText_(text);
    }
    std::string text_;
    std::function<void(std::string const&)> onText_;
};

// Drops everything a conversion prints.
class SilentLogger : public ILogger {
public:
    void logMessage(char const*) override {}
};

struct ConversionResult {
    int status = 0;      // 0, the parse status, or the recording error code (the negated recording status)
    std::string reason;  // the stopping error's reason, as UTF-8; empty on success
    std::string cause;   // the line printed after the reason (why), if any
};

ConversionResult runConversion(orx::mp4::F4VFlattenJob const& job);

// A plain flattening of input into output, printing nothing.
orx::mp4::F4VFlattenJob flatJob(std::string const& input, std::string const& output);

// Flattens input into output, printing nothing; with split, the playlist is
// output + ".smil". Returns the status runConversion reports.
int convertQuietly(std::string const& input, std::string const& output, bool split = false);

}  // namespace testsupport
