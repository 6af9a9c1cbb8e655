#pragma once

#include "core/NBString.h"
#include "logging/KRSLogConstants.h"

// Supplies the field values of one event record; implemented by the
// components that report events.
class KRSLogSource : public KRSLogConstants {
public:
    // true, with value set, when the source has a value for the field.
    virtual bool getEventData(EventType event, Field field, NBString& value, int context) = 0;
    // The auth-event form; p1, text and p2 come from the reporter unchanged.
    virtual bool getEventData(EventType event, Field field, NBString& value, int context, void const* p1,
                              NBString const& text, void const* p2);
    virtual ~KRSLogSource() {}
};

// Values set field by field, with an optional further source (not owned)
// asked for the fields left empty.
class KRSGenericLogProvider : public KRSLogSource {
public:
    using KRSLogSource::getEventData;

    // Stores a value; escapes it first when asked, then quotes it as needed.
    void set(Field field, NBString const& value, bool escape);
    bool getEventData(EventType event, Field field, NBString& value, int context) override;

    void setFurtherSource(KRSLogSource* source) { m_further = source; }
    KRSLogSource* getFurtherSource() const { return m_further; }

private:
    NBString m_values[FIELD_COUNT];
    KRSLogSource* m_further = nullptr;
};
