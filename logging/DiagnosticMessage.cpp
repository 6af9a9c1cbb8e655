/*
 * Builds diagnostic messages whose text is rendered from the process-wide message catalog when
 * they are made, with each argument kept as given unless it is longer than the limit. The catalog
 * is made once, from the file name the process-wide logger reports, and is never deleted. Copying
 * and swapping carry the rendered text and the kept arguments along without rendering again.
 * getUnformatted and getFacilityName look the catalog up afresh on each call.
 */
#include "logging/DiagnosticMessage.h"

#include <atomic>
#include <utility>

#include "core/OwningProcess.h"
#include "logging/DiagnosticLogger.h"
#include "logging/ResourceMap.h"

// Stored in place of any argument longer than kMaxArgumentLength.
NBString const STRONG_TOO_LONG(L"!!! string too long !!!");

DiagnosticMessage::DiagnosticMessage(Severity severity, int facility, int id)
    : m_id(id), m_severity(severity), m_facility(facility) {
    // With no arguments, the catalog text for the id is used as is.
    render(0, nullptr);
}

DiagnosticMessage::DiagnosticMessage(Severity severity, int facility, int id, NBString const& arg1)
    : m_id(id), m_severity(severity), m_facility(facility) {
    NBString const args[] = {arg1};
    render(1, args);
}

DiagnosticMessage::DiagnosticMessage(Severity severity, int facility, int id, NBString const& arg1,
                                     NBString const& arg2)
    : m_id(id), m_severity(severity), m_facility(facility) {
    NBString const args[] = {arg1, arg2};
    render(2, args);
}

DiagnosticMessage::DiagnosticMessage(Severity severity, int facility, int id, NBString const& arg1,
                                     NBString const& arg2, NBString const& arg3)
    : m_id(id), m_severity(severity), m_facility(facility) {
    NBString const args[] = {arg1, arg2, arg3};
    render(3, args);
}

DiagnosticMessage::DiagnosticMessage(Severity severity, int facility, int id, NBString const& arg1,
                                     NBString const& arg2, NBString const& arg3, NBString const& arg4)
    : m_id(id), m_severity(severity), m_facility(facility) {
    NBString const args[] = {arg1, arg2, arg3, arg4};
    render(4, args);
}

// Members are default-built first, then assigned one by one by copyFrom.
DiagnosticMessage::DiagnosticMessage(DiagnosticMessage const& other) { copyFrom(other); }

DiagnosticMessage& DiagnosticMessage::operator=(DiagnosticMessage const& other) {
    if (this != &other) {
        copyFrom(other);
    }
    return *this;
}

DiagnosticMessage::~DiagnosticMessage() {}

void DiagnosticMessage::copyFrom(DiagnosticMessage const& other) {
    m_severity = other.m_severity;
    m_facility = other.m_facility;
    m_id = other.m_id;
    m_values = other.m_values;
    m_text = other.m_text;
}

// Exchanges all five fields, including the rendered text, without rendering again.
void DiagnosticMessage::Swap(DiagnosticMessage& other) {
    std::swap(m_id, other.m_id);
    std::swap(m_severity, other.m_severity);
    std::swap(m_facility, other.m_facility);
    std::swap(m_text, other.m_text);
    m_values.swap(other.m_values);
}

NBString DiagnosticMessage::getUnformatted() const { return getMap().getString(m_id); }

NBString DiagnosticMessage::getFacilityName() const {
    // Facility numbers are looked up in the same catalog as message ids.
    NBString name = getMap().getString(m_facility);
    if (name.isEmpty()) {
        name = NBString::toString(m_facility);
    }
    return name;
}

IResourceMap& DiagnosticMessage::getMap() {
    // Never destroyed: messages may still be made while the process exits.
    static std::atomic<IResourceMap*> map{nullptr};
    static orx::util::OwningProcess maker{orx::util::OwningProcess::Nobody()};
    // The catalog's file name comes from the process-wide logger, so the first message made also
    // calls DiagnosticLogger::Instance.
    return orx::util::madeOnce(map, maker,
                               [] { return new ResourceMap(DiagnosticLogger::Instance().getLogMessageFileName()); });
}

void DiagnosticMessage::render(int count, NBString const* args) {
    for (int i = 0; i < count; ++i) {
        // The limit counts characters as length() reports them. For example, an argument of 4095
        // is kept, while one of 4096 becomes the marker text.
        m_values.push_back(args[i].length() > kMaxArgumentLength ? STRONG_TOO_LONG : args[i]);
    }
    IResourceMap& map = getMap();
    // The kept values, not the raw arguments, are applied, so an over-long argument shows up as
    // the marker. Four arguments take the default branch.
    switch (count) {
        case 0:
            m_text = map.getString(m_id);
            break;
        case 1:
            m_text = map.apply(m_id, m_values[0]);
            break;
        case 2:
            m_text = map.apply(m_id, m_values[0], m_values[1]);
            break;
        case 3:
            m_text = map.apply(m_id, m_values[0], m_values[1], m_values[2]);
            break;
        default:
            m_text = map.apply(m_id, m_values[0], m_values[1], m_values[2], m_values[3]);
            break;
    }
}

WarningMessage::WarningMessage(int facility, int id, NBString const& arg1)
    : DiagnosticMessage(Warning, facility, id, arg1) {}

WarningMessage::WarningMessage(int facility, int id, NBString const& arg1, NBString const& arg2)
    : DiagnosticMessage(Warning, facility, id, arg1, arg2) {}

WarningMessage::~WarningMessage() {}

ErrorMessage::ErrorMessage(int facility, int id) : DiagnosticMessage(Error, facility, id) {}

ErrorMessage::ErrorMessage(int facility, int id, NBString const& arg1) : DiagnosticMessage(Error, facility, id, arg1) {}

ErrorMessage::ErrorMessage(int facility, int id, NBString const& arg1, NBString const& arg2, NBString const& arg3)
    : DiagnosticMessage(Error, facility, id, arg1, arg2, arg3) {}

ErrorMessage::~ErrorMessage() {}
