#pragma once

#include <cstdint>

#include "engine/RecordingStatus.h"

// The stream context of a recording host; it lives outside this program and
// receives recording statuses as texts with a level.
class IKRStreamContext {
public:
    virtual int logMessage(char const* text, std::uint16_t level, int origin) = 0;

protected:
    ~IKRStreamContext() = default;
};

namespace Quenda_New {

// Reports recording statuses to a stream context; without one it does nothing.
class CF4VRecordingLogger {
public:
    static constexpr std::uint16_t kErrorLevel = 2;
    static constexpr std::uint16_t kWarningLevel = 3;

    explicit CF4VRecordingLogger(IKRStreamContext* context) : m_context(context) {}

    void LogMessage(RecordingStatus status);
    void LogMessage(char const* text, std::uint16_t level);

private:
    IKRStreamContext* m_context;
};

}  // namespace Quenda_New
