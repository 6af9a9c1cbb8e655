/*
 * Passes recording statuses and texts to the host's stream context, choosing a status's level from
 * the range it falls in.
 */
#include "engine/F4VRecordingLogger.h"

#include "engine/F4VRecordingError.h"

namespace Quenda_New {

void CF4VRecordingLogger::LogMessage(RecordingStatus status) {
    if (!m_context) return;
    // Statuses from 300 up come from the warning table; all others come from the error table.
    std::uint16_t const level = static_cast<int>(status) >= 300 ? kWarningLevel : kErrorLevel;
    m_context->logMessage(orx::mp4::F4VRecordingError::getMsgBody(status), level, 1);
}

void CF4VRecordingLogger::LogMessage(char const* text, std::uint16_t level) {
    if (!m_context) return;
    m_context->logMessage(text, level, 1);
}

}  // namespace Quenda_New
