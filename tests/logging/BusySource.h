#pragma once
// A source of access records for tests and benchmarks that log from many
// threads; it needs nothing of the test framework.

#include "core/NBString.h"
#include "logging/KRSLogSource.h"

namespace logtest {

// Gives its virtual host (none when empty), as stream name the log the
// record belongs in, and every other field a value with a space and a
// comma, so that the quoting the configuration turns on has work to do.
class BusySource : public KRSLogSource {
public:
    explicit BusySource(wchar_t const* host = L"") : m_host(host) {}
    bool getEventData(EventType, Field field, NBString& value, int) override {
        if (field == FIELD_X_VHOST) {
            value = m_host;
        } else if (field == FIELD_X_SNAME) {
            value = m_host.isEmpty() ? NBString(L"server-wide") : m_host;
        } else {
            value = L"a value, with spaces";
        }
        return true;
    }
    bool getEventData(EventType event, Field field, NBString& value, int context, void const*, NBString const&,
                      void const*) override {
        return getEventData(event, field, value, context);
    }

private:
    NBString m_host;
};

}  // namespace logtest
