/*
 * A log source that serves field values set ahead of time: set stores each one escaped and quoted
 * as needed, and getEventData returns it or, when empty, asks the further source.
 */
#include "logging/DiagnosticLogger.h"
#include "logging/KRSLogSource.h"

bool KRSLogSource::getEventData(EventType, Field, NBString&, int, void const*, NBString const&, void const*) {
    return false;
}

void KRSGenericLogProvider::set(Field field, NBString const& value, bool escape) {
    if (field < 0 || field >= FIELD_COUNT) {
        return;
    }
    NBString& stored = m_values[field];
    stored = value;
    DiagnosticLogger& logger = DiagnosticLogger::Instance();
    if (escape) {
        logger.escapeIfNecessary(stored);
    }
    logger.quoteIfNecessary(stored, false);
}

bool KRSGenericLogProvider::getEventData(EventType event, Field field, NBString& value, int context) {
    if (field < 0 || field >= FIELD_COUNT) {
        return false;
    }
    value = m_values[field];
    // An empty stored value counts as unset; the further source's answer reaches the caller
    // through value alone, its return being ignored.
    if (value.isEmpty() && m_further != nullptr) {
        m_further->getEventData(event, field, value, context);
    }
    return !value.isEmpty();
}
