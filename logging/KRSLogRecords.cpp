// Building the lines of a server log: event records, the lines of the line
// logs and the directive lines.

#include <vector>

#include "core/NBAutoLock.h"
#include "core/NBThreads.h"
#include "logging/DiagnosticLogger.h"
#include "logging/KRSLogConfig.h"
#include "logging/KRSLogSource.h"
#include "logging/KRSRecordField.h"

namespace {

wchar_t const* statusPattern(short severity) {
    switch (severity) {
        case 1:
            return L"(i)%03d%04d";
        case 2:
            return L"(w)%03d%04d";
        case 3:
            return L"(e)%03d%04d";
        case 4:
            return L"(d)%03d%04d";
        case 5:
            return L"(s)%03d%04d";
        default:
            return L"(_)%03d%04d";
    }
}

NBString timeZoneText(bool utc) {
    return utc ? NBString(L"UTC") : NBTime(NBTime::getCurrentTime()).format(L"%Z", false);
}

}  // namespace

// Date and time both come from one NBTime reading, so a call made just before midnight cannot pair
// the old date with the new day's time. m_utc picks UTC or local time for both.
void KRSLogConfig::getDateTime(NBString& date, NBString& time) const {
    NBTime const now(NBTime::getCurrentTime());
    date = now.format(L"%Y-%m-%d", m_utc);
    time = now.format(L"%H:%M:%S", m_utc);
}

// Gives the literal "UTC" when m_utc is set, otherwise the local zone abbreviation from "%Z".
void KRSLogConfig::getTimeZone(NBString& zone) const { zone = timeZoneText(m_utc); }

// Only the date goes into "#Date: ", and the time read alongside it is dropped. The configured
// terminator ends the line.
NBString KRSLogConfig::getDateDirective() const {
    NBString date;
    NBString time;
    getDateTime(date, time);
    return NBString(L"#Date: ") + date + m_terminator;
}

NBString KRSLogConfig::getStartDateDirective() const {
    NBString date;
    NBString time;
    getDateTime(date, time);
    return NBString(L"#Start-Date: ") + date + L" " + time + m_terminator;
}

NBString KRSLogConfig::getEndDateDirective() const {
    NBString date;
    NBString time;
    getDateTime(date, time);
    return NBString(L"#End-Date: ") + date + L" " + time + m_terminator;
}

// A delimiter goes between every pair of entries, even when a field is out of range and adds no
// name. So the header keeps one slot per configured field, just as buildRecord emits one value per
// field. The result is cached in m_fieldsHeader and later queued as the fields line.
void KRSLogConfig::buildHdrLine() {
    NBString line(L"#Fields: ");
    bool first = true;
    for (Field field : m_fields) {
        if (!first) {
            line += m_delimiter;
        }
        first = false;
        if (field >= 0 && field < FIELD_COUNT) {
            line += fieldNames[field];
        }
    }
    m_fieldsHeader = line + m_terminator;
}

// A new local day since the last record asks for a "#Date: " line.
void KRSLogConfig::markNewDay(NBTime const& now) {
    // The flag is only raised here, never cleared, so a pending date directive survives until a
    // caller consumes it. m_lastRecordTime is updated on every call, whether or not the day
    // changed.
    if (!m_writeDateDirective && m_lastRecordTime.getDay() != now.getDay()) {
        m_writeDateDirective = true;
    }
    m_lastRecordTime = now;
}

// Copies everything buildRecord needs, along with the current date and time, while the mutex is
// held. This lets the record be built later without the lock.
KRSLogConfig::RecordSettings KRSLogConfig::takeRecordSettings() const {
    RecordSettings settings;
    getDateTime(settings.date, settings.time);
    settings.fields.assign(m_fields.begin(), m_fields.end());
    settings.utc = m_utc;
    settings.delimiter = m_delimiter;
    settings.quote = m_quoteFields;
    settings.terminator = m_terminator;
    settings.fieldsHeader = m_fieldsHeader;
    return settings;
}

// waiting is the number of lines currently queued. overMaxQueueSize is true only when that count
// is strictly above m_maxQueueSize: with a maximum of 100, a size of 100 is not over but 101 is.
KRSLogConfig::Queued KRSLogConfig::queued() const {
    Queued result;
    result.live = true;
    result.waiting = m_incoming->size();
    result.overMaxQueueSize = m_maxQueueSize < result.waiting;
    return result;
}

// Works only from the settings snapshot, so it can run unlocked. It produces one value per
// configured field, in order, and leaves the terminator to the caller. Event and category come out
// empty for an event outside 0..EVENT_COUNT-1. Any other field is asked of the source; authForm
// chooses the overload that also passes p1, text and p2. A value the source does not supply
// becomes "-".
NBString KRSLogConfig::buildRecord(EventType event, KRSLogSource& source, int context, bool authForm,
                                   void const* p1, NBString const& text, void const* p2,
                                   RecordSettings const& settings) {
    bool const knownEvent = event >= 0 && event < EVENT_COUNT;
    NBString line;
    bool first = true;
    for (Field field : settings.fields) {
        if (!first) {
            line += settings.delimiter;
        }
        first = false;
        NBString value;
        switch (field) {
            case FIELD_X_EVENT:
                value = knownEvent ? eventNames[event] : NBString();
                break;
            case FIELD_X_CATEGORY:
                value = knownEvent ? categories[event] : NBString();
                break;
            case FIELD_DATE:
                value = settings.date;
                break;
            case FIELD_TIME:
                value = settings.time;
                break;
            case FIELD_TZ:
                value = timeZoneText(settings.utc);
                // The zone name may contain spaces or the delimiter, so it is quoted when needed,
                // separately from the quoting eventField applies.
                DiagnosticLogger::Instance().quoteIfNecessary(value, false);
                break;
            default: {
                bool const found = authForm ? source.getEventData(event, field, value, context, p1, text, p2)
                                            : source.getEventData(event, field, value, context);
                if (!found) {
                    value = L"-";
                }
                break;
            }
        }
        // Every value, "-" included, goes through eventField with the snapshot's delimiter and
        // quote setting.
        line += KRSRecordField::eventField(value, settings.delimiter, settings.quote);
    }
    return line;
}

// Expects m_mutex to be held, as every caller does. A queued date line always forces the fields
// line after it, so each new day starts with a header block.
void KRSLogConfig::queueHeaderBlock() {
    markNewDay(NBTime(NBTime::getCurrentTime()));
    if (m_writeDateDirective) {
        m_incoming->push_back(QueuedLine(getDateDirective(), QueuedLine::DATE_LINE));
        m_writeFieldsHeader = true;
    }
    if (m_writeFieldsHeader) {
        queueFieldsHeader(m_fieldsHeader);
    }
}

void KRSLogConfig::queueFieldsHeader(NBString const& fieldsHeader) {
    m_incoming->push_back(QueuedLine(fieldsHeader, QueuedLine::FIELDS_LINE));
    // Remembers the last header put in the queue so that queueRecordLine can tell when the field
    // layout has changed.
    m_queuedFieldsHeader = fieldsHeader;
}

void KRSLogConfig::queueRecordLine(NBString const& line, NBString const& fieldsHeader) {
    // The header from the snapshot may differ from the one last queued, for instance when the
    // fields changed while the record was built unlocked. In that case the new header goes ahead
    // of the record.
    if (fieldsHeader != m_queuedFieldsHeader) {
        queueFieldsHeader(fieldsHeader);
    }
    m_incoming->push_back(QueuedLine(line));
}

int KRSLogConfig::logEx(Scope scope, EventType event, KRSLogSource& source, int context) {
    return recordAccess(scope, event, source, context, false).waiting;
}

KRSLogConfig::Queued KRSLogConfig::queueRecord(Scope scope, EventType event, KRSLogSource& source, int context) {
    return recordAccess(scope, event, source, context, true);
}

// Runs in three steps. Under the lock it writes any header block and takes a snapshot. It then
// builds the record with the lock released, so the source's getEventData runs outside m_mutex.
// Finally it relocks to queue the line.
KRSLogConfig::Queued KRSLogConfig::recordAccess(Scope scope, EventType event, KRSLogSource& source, int context,
                                                bool onlyLive) {
    RecordSettings settings;
    {
        NBAutoLock lock(m_mutex);
        // With onlyLive set and m_maxSize zero, nothing is queued and a default Queued is
        // returned.
        if (onlyLive && m_maxSize == 0) {
            return Queued();
        }
        // The triggers a new record starts with are still set when nothing
        // was recorded since the record was made: its first record opens a
        // header block too, so that the first file names its fields.
        if (event == EVENT_SERVER_START || (scope == SCOPE_VHOST && event == EVENT_VHOST_START)) {
            m_writeFieldsHeader = true;
            m_writeDateDirective = true;
        }
        queueHeaderBlock();
        // Both triggers are cleared once the header block is queued, so the next record adds no
        // header unless a new day or a start event raises them again.
        m_writeFieldsHeader = false;
        m_writeDateDirective = false;
        // An event not listed in m_events still gets its header block, but no record line.
        if (m_events.find(event) == m_events.end()) {
            return queued();
        }
        settings = takeRecordSettings();
    }
    NBString const line = buildRecord(event, source, context, false, nullptr, NBString::EMPTY, nullptr, settings);
    NBAutoLock lock(m_mutex);
    queueRecordLine(line + settings.terminator, settings.fieldsHeader);
    return queued();
}

void KRSLogConfig::logAuthEvent(Scope scope, EventType event, KRSLogSource& source, int context, void const* p1,
                                NBString const& text, void const* p2) {
    recordAuthEvent(scope, event, source, context, p1, text, p2, false);
}

KRSLogConfig::Queued KRSLogConfig::queueAuthEvent(Scope scope, EventType event, KRSLogSource& source, int context,
                                                  void const* p1, NBString const& text, void const* p2) {
    return recordAuthEvent(scope, event, source, context, p1, text, p2, true);
}

KRSLogConfig::Queued KRSLogConfig::recordAuthEvent(Scope, EventType event, KRSLogSource& source, int context,
                                                   void const* p1, NBString const& text, void const* p2,
                                                   bool onlyLive) {
    RecordSettings settings;
    {
        NBAutoLock lock(m_mutex);
        if (onlyLive && m_maxSize == 0) {
            return Queued();
        }
        // Both triggers are reset at the start of every auth event. A header block is forced only
        // for EVENT_APP_START or for the first auth event this object sees, while markNewDay can
        // still raise the date directive.
        m_writeFieldsHeader = false;
        m_writeDateDirective = false;
        if (event == EVENT_APP_START || m_firstAuthEvent) {
            m_firstAuthEvent = false;
            m_writeFieldsHeader = true;
            m_writeDateDirective = true;
        }
        queueHeaderBlock();
        if (m_events.find(event) == m_events.end()) {
            return queued();
        }
        settings = takeRecordSettings();
    }
    NBString const line = buildRecord(event, source, context, true, p1, text, p2, settings);
    NBAutoLock lock(m_mutex);
    queueRecordLine(line + settings.terminator, settings.fieldsHeader);
    return queued();
}

int KRSLogConfig::logEvent(NBString const& text, short severity, int facility, int id) {
    return recordLine(text, severity, facility, id, false).waiting;
}

KRSLogConfig::Queued KRSLogConfig::queueLine(NBString const& text, short severity, int facility, int id) {
    return recordLine(text, severity, facility, id, true);
}

// The whole line is built and queued under one lock. Empty text queues nothing and returns the
// current queue state.
KRSLogConfig::Queued KRSLogConfig::recordLine(NBString const& text, short severity, int facility, int id,
                                              bool onlyLive) {
    NBAutoLock lock(m_mutex);
    if (onlyLive && m_maxSize == 0) {
        return Queued();
    }
    if (text.isEmpty()) {
        return queued();
    }
    markNewDay(NBTime(NBTime::getCurrentTime()));
    NBString date;
    NBString time;
    getDateTime(date, time);
    // On a new day, a date line and the cached fields header are queued before the line.
    if (m_writeDateDirective) {
        m_writeDateDirective = false;
        m_incoming->push_back(QueuedLine(getDateDirective(), QueuedLine::DATE_LINE));
        queueFieldsHeader(m_fieldsHeader);
    }
    NBString const& d = m_delimiter;
    // The facility is padded to three digits and the id to four after the severity tag, so
    // severity 2, facility 7 and id 42 give "(w)0070042".
    NBString const status = NBString::formatString(statusPattern(severity), facility, id);
    // The fields are date, time, process id, status, the text flattened to one line and a closing
    // "-", joined by the delimiter. The current m_fieldsHeader is passed so that a changed header
    // is queued first.
    queueRecordLine(date + d + time + d + NBString::toString(nbGetPID()) + d + status + d +
                        KRSRecordField::oneLine(text) + d + L"-" + m_terminator,
                    m_fieldsHeader);
    return queued();
}
