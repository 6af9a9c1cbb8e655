/*
 * Reads a server log's settings from sections of "Logger.xml" into this record, one setter per
 * element, and several setters keep the current value when the text is empty, unknown or out of
 * range. Threads that hold neither lock read settings through getters that each take m_mutex once.
 * The copy constructor takes settings only, while assignment also takes the writer's names and
 * times but drops the log server and restarts its counters. Two handlers, given to m_mutex and
 * m_writerMutex, rebuild in place what a forked child may find half changed, without reading the
 * old values.
 */
#include "logging/KRSLogConfig.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <new>
#include <vector>

#include "config/NBConfigLookup.h"
#include "config/NBCronEntry.h"
#include "core/NBAutoLock.h"
#include "core/NBProcessMutex.h"
#include "core/NBStrUtil.h"
#include "files/NBFileUtil.h"
#include "logging/KRSLogServer.h"
#include "logging/FittingFileName.h"
#include "net/SockAddrStore.h"

using orx::util::NBFileUtil;

namespace {

// The events and fields an access log records until its section names others; setAccessDefaults
// copies them in.
KRSLogConstants::EventType const kAccessEvents[] = {0, 1, 2, 4, 5, 7, 9, 10, 16, 17, 18, 25, 26, 32, 33, 34, 35, 40};
KRSLogConstants::Field const kAccessFields[] = {
    KRSLogConstants::FIELD_X_CATEGORY,      KRSLogConstants::FIELD_X_EVENT,
    KRSLogConstants::FIELD_DATE,            KRSLogConstants::FIELD_TIME,
    KRSLogConstants::FIELD_X_STATUS,        KRSLogConstants::FIELD_C_IP,
    KRSLogConstants::FIELD_CS_BYTES,        KRSLogConstants::FIELD_SC_BYTES,
    KRSLogConstants::FIELD_C_CONNECT_TYPE,  KRSLogConstants::FIELD_X_SNAME,
    KRSLogConstants::FIELD_X_FILE_SIZE,     KRSLogConstants::FIELD_X_FILE_LENGTH,
    KRSLogConstants::FIELD_CS_STREAM_BYTES, KRSLogConstants::FIELD_SC_STREAM_BYTES,
    KRSLogConstants::FIELD_X_SERVICE_NAME,
};

// Midnight of the current local day.
NBTime startOfToday() {
    NBTime day(NBTime::getCurrentTime());
    day.set(NBTime::HOUR, 0);
    day.set(NBTime::MINUTE, 0);
    day.set(NBTime::SECOND, 0);
    return day;
}

// Creates a directory with every permission the umask would otherwise take
// away, as the logs are shared by the processes of an installation.
void createSharedDir(NBString const& path) {
    // The umask is cleared only around the one call and then put back.
    mode_t const previous = ::umask(0);
    NBFileUtil::createDir(path);
    ::umask(previous);
}

// The piece texts of an element split at ';', each trimmed; runs of
// separators give no empty pieces.
std::vector<NBString> splitList(NBString const& text) {
    std::vector<NBString> pieces;
    splitStr(text, pieces, L';', false);
    for (NBString& piece : pieces) {
        piece.trim();
    }
    return pieces;
}

}  // namespace

// Defaults of a log that no section has configured yet: MaxSize 10240, duration 1440, daily
// rotation at today's midnight, five older files, tab-separated lines ending in CR LF.
KRSLogConfig::KRSLogConfig()
    : m_utc(false),
      m_logDir(L"logs"),
      m_fileNamePattern(L"access.[YYYYMMDDNN].log"),
      m_maxSize(10240),
      m_duration(1440),
      m_dailyTime(startOfToday()),
      m_history(5),
      m_rename(true),
      m_delimiter(L'\t'),
      m_rotationType(ROTATE_DAILY),
      m_quoteFields(false),
      m_escapeFields(false),
      m_terminator(L"\r\n") {
    // Every record starts with the access layout; line logs replace it with setLineLogLayout.
    setAccessDefaults();
}

// Not taken: the queues, the writer's file names and rotation times, m_sequence, m_maxQueueSize,
// m_fileOutput and the owned objects, which keep their member defaults.
KRSLogConfig::KRSLogConfig(KRSLogConfig const& other)
    : NBObject(),
      KRSLogConstants(),
      m_utc(other.m_utc),
      m_logDir(other.m_logDir),
      m_fileNamePattern(other.m_fileNamePattern),
      m_maxSize(other.m_maxSize),
      m_duration(other.m_duration),
      m_dailyTime(other.m_dailyTime),
      m_cronText(other.m_cronText),
      m_history(other.m_history),
      m_rename(other.m_rename),
      m_events(other.m_events),
      m_fields(other.m_fields),
      m_configRoot(other.m_configRoot),
      m_delimiter(other.m_delimiter),
      m_rotationType(other.m_rotationType),
      m_nameParts(other.m_nameParts),
      m_quoteFields(other.m_quoteFields),
      m_escapeFields(other.m_escapeFields),
      m_fieldsHeader(other.m_fieldsHeader),
      m_terminator(other.m_terminator) {}

// Unlike the copy constructor, this also takes the writer's file names, rotation times and header
// switches; the queues, the process mutex and the locks stay this record's.
KRSLogConfig& KRSLogConfig::operator=(KRSLogConfig const& other) {
    if (this == &other) {
        return *this;
    }
    m_logDir = other.m_logDir;
    m_fileNamePattern = other.m_fileNamePattern;
    m_maxSize = other.m_maxSize;
    m_duration = other.m_duration;
    m_dailyTime = other.m_dailyTime;
    m_cronText = other.m_cronText;
    m_history = other.m_history;
    m_events = other.m_events;
    m_fields = other.m_fields;
    m_configRoot = other.m_configRoot;
    m_lastRecordTime = other.m_lastRecordTime;
    m_rotationTime = other.m_rotationTime;
    m_delimiter = other.m_delimiter;
    m_terminator = other.m_terminator;
    m_rotationType = other.m_rotationType;
    m_nameParts = other.m_nameParts;
    m_quoteFields = other.m_quoteFields;
    m_escapeFields = other.m_escapeFields;
    m_currentFileName = other.m_currentFileName;
    m_datePartName = other.m_datePartName;
    m_writeFieldsHeader = other.m_writeFieldsHeader;
    m_writeDateDirective = other.m_writeDateDirective;
    m_maxQueueSize = other.m_maxQueueSize;
    m_fieldsHeader = other.m_fieldsHeader;
    m_rename = other.m_rename;
    m_fileOutput = other.m_fileOutput;
    // The log server is owned by the record it was made for; dropping the
    // pointer (not deleting it) would leak it, so it goes with the old settings.
    delete m_logServer;
    m_logServer = nullptr;
    // With the log server gone its header counters go back to zero, as does the file sequence.
    m_linesSinceFieldsHeader = 0;
    m_displayFieldsHeader = 0;
    m_sequence = 0;
    return *this;
}

// Both owned objects are deleted here; no two records share them, since neither copying nor
// assignment takes the other's pointers.
KRSLogConfig::~KRSLogConfig() {
    delete m_processMutex;
    delete m_logServer;
}

// The settings are made anew from a new record's, member by member, since
// the old values may not be read, not even to be replaced.
void KRSLogConfig::forgetLinesAndSettingsInForkedChild(void* config) {
    KRSLogConfig& self = *static_cast<KRSLogConfig*>(config);
    new (&self.m_queueA) LineQueue();
    new (&self.m_queueB) LineQueue();
    self.m_incoming = &self.m_queueA;
    self.m_outgoing = &self.m_queueB;
    new (&self.m_queuedFieldsHeader) NBString();
    // A default-built record supplies the values, so the child's settings are the constructor's,
    // access events and fields included.
    KRSLogConfig const fresh;
    // Plain values are simply assigned: assigning them reads nothing of the old state.
    self.m_utc = fresh.m_utc;
    new (&self.m_logDir) NBString(fresh.m_logDir);
    new (&self.m_fileNamePattern) NBString(fresh.m_fileNamePattern);
    self.m_maxSize = 0;
    self.m_duration = fresh.m_duration;
    self.m_dailyTime = fresh.m_dailyTime;
    new (&self.m_cronText) NBString(fresh.m_cronText);
    self.m_history = fresh.m_history;
    self.m_rename = fresh.m_rename;
    new (&self.m_events) std::set<EventType>(fresh.m_events);
    new (&self.m_fields) std::list<Field>(fresh.m_fields);
    new (&self.m_configRoot) NBConfigNodePtr();
    new (&self.m_delimiter) NBString(fresh.m_delimiter);
    self.m_rotationType = fresh.m_rotationType;
    new (&self.m_nameParts) std::vector<tagNameNode>();
    new (&self.m_sequenceDashes) NBString();
    self.m_quoteFields = fresh.m_quoteFields;
    self.m_escapeFields = fresh.m_escapeFields;
    self.m_maxQueueSize = fresh.m_maxQueueSize;
    self.m_fileOutput = fresh.m_fileOutput;
    // Dropped, not deleted, like every other old object here; the process mutex is left to the
    // m_writerMutex handler.
    self.m_logServer = nullptr;
    new (&self.m_fieldsHeader) NBString();
    self.m_displayFieldsHeader = 0;
    new (&self.m_terminator) NBString(fresh.m_terminator);
}

// The outgoing queue is the writer's to empty, but which queue it is, is
// m_mutex's: that lock comes after this one.
void KRSLogConfig::forgetWriterStateInForkedChild(void* config) {
    KRSLogConfig& self = *static_cast<KRSLogConfig*>(config);
    {
        NBAutoLock lock(self.m_mutex);
        new (self.m_outgoing) LineQueue();
    }
    new (&self.m_takenFieldsHeader) NBString();
    new (&self.m_currentFileName) NBString();
    new (&self.m_datePartName) NBString();
    new (&self.m_stateFileName) NBString();
    new (&self.m_processMutexName) NBString();
    // Dropped without deleting, along with its name, so the child's writer has no process mutex
    // until setProcessMutex makes one.
    self.m_processMutex = nullptr;
    self.m_processLockFailed = false;
}

void KRSLogConfig::setAccessDefaults() {
    // The set is cleared and the list assigned, so a second call leaves exactly the tables'
    // entries.
    m_events.clear();
    m_events.insert(std::begin(kAccessEvents), std::end(kAccessEvents));
    m_fields.assign(std::begin(kAccessFields), std::end(kAccessFields));
}

void KRSLogConfig::setLineLogLayout() {
    m_events.clear();
    // Leaves no events selected and these six fields in this order.
    m_fields = {FIELD_DATE, FIELD_TIME, FIELD_X_PID, FIELD_X_STATUS, FIELD_X_CTX, FIELD_X_COMMENT};
}

int KRSLogConfig::getIncomingCount() {
    NBAutoLock lock(m_mutex);
    // m_incoming may be switched to the other queue under m_mutex, so it is read under that lock.
    return m_incoming->size();
}

// --- settings read by threads that hold none of the log's locks ----------------------

bool KRSLogConfig::needQuote() const {
    NBAutoLock lock(m_mutex);
    return m_quoteFields;
}

bool KRSLogConfig::needEscape() const {
    NBAutoLock lock(m_mutex);
    return m_escapeFields;
}

NBString KRSLogConfig::getDelimiter() const {
    NBAutoLock lock(m_mutex);
    return m_delimiter;
}

// Both values come from one hold of the lock, so a reading that changes them between two getter
// calls cannot mix them.
KRSLogConfig::Quoting KRSLogConfig::getQuoting() const {
    NBAutoLock lock(m_mutex);
    Quoting quoting;
    quoting.delimiter = m_delimiter;
    quoting.quote = m_quoteFields;
    return quoting;
}

int64_t KRSLogConfig::getMaxSize() const {
    NBAutoLock lock(m_mutex);
    return m_maxSize;
}

int KRSLogConfig::getMaxQueueSize() const {
    NBAutoLock lock(m_mutex);
    return m_maxQueueSize;
}

// --- setters -----------------------------------------------------------------------

void KRSLogConfig::setLogDir(NBConfigNodePtr const& section) {
    NBString dir;
    // An empty or missing Directory falls back to "logs".
    GET_NODE_DATA_STR(NB_CONFIG_FIND_NODE(section, NBString(L"Directory")), dir);
    if (dir.isEmpty()) {
        dir = L"logs";
    }
    NBString resolved;
    // A refused text leaves the program directory itself, which the reader
    // reports: the logs are not where the setting asked for them.
    if (!NBFileUtil::resolvePath(NBFileUtil::getCurDir(), dir, resolved, true, false)) {
        m_refusedLogDir = dir;
    }
    m_logDir = resolved;
    createSharedDir(m_logDir);
}

// Appends subDir to the directory the first setLogDir left, so it runs after that one; e.g. "logs"
// and "host1" give "logs/host1" with '/' as separator. A Directory whose path attribute is
// "absolute", in any case, gets no subfolder.
void KRSLogConfig::setLogDir(NBConfigNodePtr const& section, NBString const& subDir) {
    NBConfigNodePtr const directory = NB_CONFIG_FIND_NODE(section, NBString(L"Directory"));
    if (directory && directory->getAttribute(NBString(L"path")).equalsIgnoreCase(NBString(L"absolute"))) {
        return;
    }
    m_logDir += NBFileUtil::DIR_SEP;
    m_logDir += subDir;
    NBFileUtil::nameToNative(m_logDir);
    createSharedDir(m_logDir);
}

void KRSLogConfig::setRotation(NBConfigNodePtr const& section) {
    NBConfigNodePtr const rotation = NB_CONFIG_FIND_NODE(section, NBString(L"Rotation"));

    // MaxSize is kept unless the element carries data; an explicit 0 is stored as 0.
    unsigned int maxSize = 0;
    NBConfigNodePtr const maxSizeNode = NB_CONFIG_FIND_NODE(rotation, NBString(L"MaxSize"));
    if (NODE_HAS_DATA(maxSizeNode)) {
        GET_NODE_DATA_INT(maxSizeNode, maxSize);
        m_maxSize = static_cast<int64_t>(maxSize);
    }

    NBConfigNodePtr const schedule = NB_CONFIG_FIND_NODE(rotation, NBString(L"Schedule"));
    if (schedule) {
        NBString const type = schedule->getAttribute(NBString(L"type"));
        if (type.equalsIgnoreCase(NBString(L"Duration"))) {
            m_rotationType = ROTATE_DURATION;
            unsigned int duration = m_duration;
            GET_NODE_DATA_INT(schedule, duration);
            m_duration = duration;
        } else if (type.equalsIgnoreCase(NBString(L"Daily"))) {
            m_rotationType = ROTATE_DAILY;
            NBString text;
            GET_NODE_DATA_STR(schedule, text);
            text.trim();
            // At most five characters, as in "23:30": sscanf reads 23 and 30. "7" sets only the
            // hour. An hour or minute of 0, or a text sscanf cannot read, leaves that part of the
            // current daily time, so "00:00" changes nothing.
            if (!text.isEmpty() && text.length() <= 5) {
                int hour = 0;
                int minute = 0;
                std::sscanf(text.toMultiByte().c_str(), "%d:%d", &hour, &minute);
                if (hour >= 1 && hour <= 23) {
                    m_dailyTime.set(NBTime::HOUR, hour);
                }
                if (minute >= 1 && minute <= 59) {
                    m_dailyTime.set(NBTime::MINUTE, minute);
                }
            }
        } else if (type.equalsIgnoreCase(NBString(L"Cron"))) {
            // The cron text is stored even when it does not parse; only a valid entry switches the
            // rotation type, otherwise the previous type stays.
            GET_NODE_DATA_STR(schedule, m_cronText);
            if (NBCronEntry(m_cronText).isValid()) {
                m_rotationType = ROTATE_CRON;
            }
        }
    }

    // More older files than a rotation can shift would be deleted without
    // notice: such a value is refused, and the reader reports it.
    unsigned int history = m_history;
    GET_NODE_DATA_INT(NB_CONFIG_FIND_NODE(rotation, NBString(L"History")), history);
    // E.g. 20000 leaves m_history as it was and is kept in m_refusedHistory for the report.
    if (history > kMaxHistory) {
        m_refusedHistory = history;
    } else {
        m_history = history;
    }

    NBString rename(L"true");
    GET_NODE_DATA_STR(NB_CONFIG_FIND_NODE(rotation, NBString(L"Rename")), rename);
    // Defaults to "true" when the read leaves the text alone; any other text, "yes" included,
    // turns renaming off.
    m_rename = rename.equalsIgnoreCase(NBString(L"true"));
}

void KRSLogConfig::setEvents(NBConfigNodePtr const& section) {
    NBString text;
    GET_NODE_DATA_STR(NB_CONFIG_FIND_NODE(section, NBString(L"Events")), text);
    std::set<EventType> events;
    // Unknown names are skipped; "*" selects every event and ends the scan, so names after it are
    // ignored; a list with no known name keeps the previous set.
    for (NBString const& piece : splitList(text)) {
        if (piece == L"*") {
            for (int event = 0; event < EVENT_COUNT; ++event) {
                events.insert(event);
            }
            break;
        }
        std::map<NBString, EventType>::const_iterator found = eventMap.find(piece);
        if (found == eventMap.end()) {
            continue;
        }
        events.insert(found->second);
        if (found->second == EVENT_SEEK_OTHER) {
            events.insert(EVENT_SEEK);
        }
    }
    if (!events.empty()) {
        m_events.swap(events);
    }
}

void KRSLogConfig::setFields(NBConfigNodePtr const& section) {
    NBConfigNodePtr const node = NB_CONFIG_FIND_NODE(section, NBString(L"Fields"));
    NBString text;
    GET_NODE_DATA_STR(node, text);
    std::list<Field> fields;
    bool all = false;
    // Fields keep the listed order, duplicates included; "*" replaces whatever came before with
    // every field in numeric order.
    for (NBString const& piece : splitList(text)) {
        if (piece == L"*") {
            fields.clear();
            for (int field = 0; field < FIELD_COUNT; ++field) {
                fields.push_back(field);
            }
            all = true;
            break;
        }
        std::map<NBString, Field>::const_iterator found = fieldMap.find(piece);
        if (found != fieldMap.end()) {
            fields.push_back(found->second);
        }
    }
    if (fields.empty()) {
        return;
    }
    // A list of known names gets FIELD_X_COMMENT appended unless disable_extra_comment is "true";
    // e.g. two known names give those two fields and FIELD_X_COMMENT. With "*" nothing is
    // appended.
    if (!all && !node->getAttribute(NBString(L"disable_extra_comment")).equalsIgnoreCase(NBString(L"true"))) {
        fields.push_back(FIELD_X_COMMENT);
    }
    m_fields.swap(fields);
}

void KRSLogConfig::setDelimiter(NBConfigNodePtr const& section) {
    NBString text;
    GET_NODE_DATA_STR(NB_CONFIG_FIND_NODE(section, NBString(L"Delimiter")), text);
    // A text of more than two characters wrapped in single quotes loses them; "''" stays as it is
    // and is then refused by its first character.
    if (text.length() > 2 && text.charAt(0) == L'\'' && text.charAt(text.length() - 1) == L'\'') {
        text = text.substring(1, text.length() - 2);
    }
    NBMBString const utf8 = text.toMultiByte();
    unsigned char const ch = static_cast<unsigned char>(utf8.charAt(0));
    // Only the first byte counts: it must be one isprint accepts and isalnum refuses, and the
    // quotes, '.', ':', '-' and '\\' are refused too, each refusal leaving the old delimiter; e.g.
    // "|x" sets "|".
    if (ch == 0 || !std::isprint(ch) || std::isalnum(ch)) {
        return;
    }
    switch (ch) {
        case '\'':
        case '"':
        case '.':
        case ':':
        case '-':
        case '\\':
            return;
        default:
            m_delimiter = NBString(static_cast<wchar_t>(ch));
    }
}

void KRSLogConfig::setMaxQueueSize(NBConfigNodePtr const& section) {
    GET_NODE_DATA_INT(NB_CONFIG_FIND_NODE(section, NBString(L"MaxQueueSize")), m_maxQueueSize);
    // A value of 0 or below becomes kDefaultMaxQueueSize (20).
    if (m_maxQueueSize <= 0) {
        m_maxQueueSize = kDefaultMaxQueueSize;
    }
}

void KRSLogConfig::setProcessMutex(NBString const& name) {
    // The lock file takes the name's fitting form; a fresh mutex has not failed yet, so the
    // failure flag is cleared with it.
    delete m_processMutex;
    m_processMutexName = fittingFileName(name);
    m_processMutex = new NBProcessMutex(m_processMutexName);
    m_processLockFailed = false;
}

void KRSLogConfig::setRemoteServer(NBConfigNodePtr const& section) {
    NBConfigNodePtr const server = NB_CONFIG_FIND_NODE(section, NBString(L"LogServer"));
    // Nothing changes unless a LogServer element has enable="true" in any case; a present but
    // disabled one leaves an existing log server in place.
    if (!server || !server->getAttribute(NBString(L"enable")).equalsIgnoreCase(NBString(L"true"))) {
        return;
    }
    // Starts from the local host and kDefaultLogServerPort, which parseHostPort may replace from
    // the text.
    NBString hostPort = SockAddrStore::localHost();
    GET_NODE_DATA_STR(NB_CONFIG_FIND_NODE(server, NBString(L"HostPort")), hostPort);
    NBString host;
    int port = kDefaultLogServerPort;
    SockAddrStore::parseHostPort(hostPort, host, port, 0);

    // ServerID defaults to the address getSelfIP gives.
    NBString serverId = SockAddrStore::getSelfIP(0);
    GET_NODE_DATA_STR(NB_CONFIG_FIND_NODE(server, NBString(L"ServerID")), serverId);

    delete m_logServer;
    // Any old server is deleted and replaced by one that sends datagrams (SOCK_DGRAM).
    m_logServer = new KRSLogServer(serverId, host, port, SOCK_DGRAM);

    int display = kDefaultDisplayFieldsHeader;
    GET_NODE_DATA_INT(NB_CONFIG_FIND_NODE(server, NBString(L"DisplayFieldsHeader")), display);
    // A negative DisplayFieldsHeader falls back to 100; 0 and above are kept as read.
    m_displayFieldsHeader = static_cast<uint32_t>(display < 0 ? kDefaultDisplayFieldsHeader : display);
}
