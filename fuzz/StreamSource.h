#pragma once

// A log source that gives a record's stream name and client address and
// nothing else: the two fields around a value whose delimiters are at stake.

#include "core/NBString.h"
#include "logging/KRSLogSource.h"

namespace recordreader {

wchar_t const kClientAddress[] = L"192.0.2.7";

class StreamSource : public KRSLogSource {
public:
    explicit StreamSource(NBString const& stream) : m_stream(stream) {}
    bool getEventData(EventType, Field field, NBString& value, int) override {
        if (field == FIELD_X_SNAME) {
            value = m_stream;
            return true;
        }
        if (field == FIELD_C_IP) {
            value = kClientAddress;
            return true;
        }
        return false;
    }
    bool getEventData(EventType event, Field field, NBString& value, int context, void const*, NBString const&,
                      void const*) override {
        return getEventData(event, field, value, context);
    }

private:
    NBString m_stream;
};

}  // namespace recordreader
