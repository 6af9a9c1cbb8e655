#pragma once

// The settings and the line queue of one server log.

#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <set>
#include <vector>

#include "config/NBConfigNode.h"
#include "core/NBList.h"
#include "core/NBMBString.h"
#include "core/NBObject.h"
#include "core/NBString.h"
#include "core/ForkSafeMutex.h"
#include "core/NBTime.h"
#include "logging/KRSLogConstants.h"

class KRSLogConfigPtr;
class KRSLogSource;
class KRSLogServer;
class NBProcessMutex;

// The locks of the server logs, in the order in which they are taken: none
// is taken while a lock later in this list is held.
//   0. The list of running writers (KRSLoggerExitWrite): held by the exit
//      handler while it stops every writer, so it comes before all the
//      locks below; start() and stop() take it alone, and the writer thread
//      never takes it.
//   0a. A log's m_readingMutex: held by a reading of "Logger.xml" into the
//      log from before it opens the file until its settings are in place,
//      so that two readings of one log take effect in the order they read.
//      Neither the loggers nor the writer take it, so a reading that waits
//      for its file keeps nobody else waiting.
//   1. A log's m_writerMutex: held by the writer for a whole batch and for
//      the periodic reopening, by a reading while it copies the log's
//      settings and while it puts the new ones in place, and by the copy a
//      new log is made from (KRSLogger::makeConfig).
//   2. That log's process mutex (the lock shared with other processes):
//      taken by the writer alone, under m_writerMutex.
//   2a. The log file's own lock (LogFileLock, an flock on the open file),
//      which every process writing the file takes: under the process mutex
//      and before m_mutex (a header takes m_mutex under it). A rotation
//      holds the old file's lock while it takes the new file's; the new file
//      is made with O_EXCL, so nobody holding it waits for an older one.
//   3. That log's m_mutex: the line queues, the header triggers, the settings.
//   4. KRSLogger::m_mutex: the logger's map and its sets of pending logs;
//      no lock is taken under it.
// A thread that holds one log's locks takes the m_mutex of another log only
// to report a message (to the diagnostic or an application log, whose
// m_mutex has no lock taken under it).
//
// One rule for every setting (directory, names, rotation, events, fields,
// delimiter, quoting, escaping, MaxSize, MaxQueueSize, UTC, terminator, log
// server, the "#Fields: " line): it is changed only while both m_writerMutex
// and m_mutex are held, so it may be read under either. A reading changes
// them all at once: it reads and parses the file, makes the directories,
// the process mutex and the log server on a staged copy of the settings that
// no other thread sees, and only swaps the result in under both locks. A
// thread that holds neither (the logger's log operations, its quoting and
// escaping) takes what it needs in one hold of m_mutex: a record is built
// from one reading's settings, MaxSize and MaxQueueSize included. The
// state-file name and the
// process mutex, which only the writer uses, are set and read under
// m_writerMutex alone. The writer's own state (current file, date part,
// sequence, rotation and daily times, the outgoing queue and the "#Fields: "
// line its first line stands under) is changed under
// m_writerMutex and read under it.
//
// Both locks follow the fork rule (core/ForkSafeMutex.h). A child forked
// while a thread of its parent held m_mutex may find the queues and, as a
// setting is changed under it too, the settings half changed: its copy of
// the log starts with empty queues and a new record's settings with a
// MaxSize of 0, so it takes no lines until it is registered again. A child
// forked while a thread held m_writerMutex starts the writer's state afresh:
// no outgoing lines, no current file, no process mutex.
class KRSLogConfig : public NBObject, public KRSLogConstants {
public:
    // One part of a parsed file-name pattern.
    struct tagNameNode {
        enum { LITERAL = 0, YEAR = 1, MONTH = 2, DAY = 3, SEQUENCE = 4 };
        uint32_t tag = LITERAL;
        NBString text;
    };

    enum { ROTATE_DAILY = 0, ROTATE_DURATION = 1, ROTATE_CRON = 2 };

    // A line waiting to be written. Header lines are told from records, so
    // that the queue itself says which header lines come before its first
    // record: a new file needs only the ones it does not bring.
    struct QueuedLine {
        enum Kind { RECORD, DATE_LINE, FIELDS_LINE };
        // A text queued without a kind is a record.
        QueuedLine(NBString const& line, Kind lineKind = RECORD) : text(line), kind(lineKind) {}
        NBString text;
        Kind kind;
    };
    typedef NBList<QueuedLine> LineQueue;

    // Longest file-name pattern accepted.
    static constexpr int kMaxPatternLength = 250;
    static constexpr int kDefaultMaxQueueSize = 20;
    static constexpr int kDefaultLogServerPort = 1935;
    static constexpr int kDefaultDisplayFieldsHeader = 100;
    // Most older files a rotation renames or removes in one go.
    static constexpr uint32_t kMaxHistory = 10000;
    // The rotation time of a schedule that gives none: never.
    static constexpr double kNoRotationTime = std::numeric_limits<double>::infinity();
    // Most lines kept for the next batch after a failed write.
    static constexpr int kMaxKeptLines = 100000;
    // Most lines the writer's regular batch writes, so that its hold of
    // m_writerMutex, which a reading waits for, stays short however fast
    // lines come; the rest wait in the queue for the next batch.
    static constexpr int kMaxBatchLines = 4096;
    // A batch without that bound.
    static constexpr int kAllLines = std::numeric_limits<int>::max();
    // Most times a batch looks for its file again after another process
    // rotated the one it found due.
    static constexpr int kMaxRotationLooks = 8;

    KRSLogConfig();
    // Takes the other record's settings; queue, state and owned objects start
    // fresh. The caller holds the other's m_writerMutex and m_mutex, unless
    // no other thread can reach it yet.
    KRSLogConfig(KRSLogConfig const& other);
    KRSLogConfig& operator=(KRSLogConfig const& other);
    ~KRSLogConfig() override;

    // --- settings read from a "Logger.xml" section -------------------------
    void setLogDir(NBConfigNodePtr const& section);
    void setLogDir(NBConfigNodePtr const& section, NBString const& subDir);
    void setRotation(NBConfigNodePtr const& section);
    void setEvents(NBConfigNodePtr const& section);
    void setFields(NBConfigNodePtr const& section);
    void setDelimiter(NBConfigNodePtr const& section);
    void setMaxQueueSize(NBConfigNodePtr const& section);
    void setRemoteServer(NBConfigNodePtr const& section);
    void setProcessMutex(NBString const& name);

    // --- sections of "Logger.xml" ------------------------------------------
    // What a registration changes on the staged settings with the file's:
    // `before` the section is read (the logger's UTC switch and terminator),
    // `after` it (a host's directory; `read` tells whether the file was).
    struct ReadingSteps {
        std::function<void(KRSLogConfig& staged)> before;
        std::function<void(KRSLogConfig& staged, bool read)> after;
    };
    bool configureAccess(NBString const& configDir, NBString const& mutexName,
                         ReadingSteps const& steps = ReadingSteps());
    bool configureAuthEvent(NBString const& configDir, NBString const& mutexName,
                            ReadingSteps const& steps = ReadingSteps());
    bool configureAppLog(NBString const& configDir, NBString const& mutexName,
                         ReadingSteps const& steps = ReadingSteps());
    bool configureFile(NBString const& configDir, NBString const& mutexName,
                       ReadingSteps const& steps = ReadingSteps());
    bool configureAuthMessage(NBString const& configDir, NBString const& mutexName,
                              ReadingSteps const& steps = ReadingSteps());
    bool configureDiagnostic(NBString const& processName, NBString const& configDir, NBString const& mutexName,
                             ReadingSteps const& steps = ReadingSteps());

    // --- records -------------------------------------------------------------
    bool needQuote() const;
    bool needEscape() const;
    NBString getDelimiter() const;
    // The delimiter and the QuoteFields switch of one reading.
    struct Quoting {
        NBString delimiter;
        bool quote = false;
    };
    Quoting getQuoting() const;
    // What a log operation of the logger did, read in the hold of m_mutex
    // that queued its line: a log whose MaxSize is 0 takes nothing; one
    // whose queue is longer than its MaxQueueSize wants the writer now.
    struct Queued {
        bool live = false;
        int waiting = 0;
        bool overMaxQueueSize = false;
    };
    Queued queueRecord(Scope scope, EventType event, KRSLogSource& source, int context);
    Queued queueAuthEvent(Scope scope, EventType event, KRSLogSource& source, int context, void const* p1,
                          NBString const& text, void const* p2);
    Queued queueLine(NBString const& text, short severity, int facility, int id);
    void getDateTime(NBString& date, NBString& time) const;
    void getTimeZone(NBString& zone) const;
    NBString getDateDirective() const;
    NBString getStartDateDirective() const;
    NBString getEndDateDirective() const;
    void buildHdrLine();
    // Each returns the number of lines waiting in the incoming queue.
    int logEx(Scope scope, EventType event, KRSLogSource& source, int context);
    void logAuthEvent(Scope scope, EventType event, KRSLogSource& source, int context, void const* p1,
                      NBString const& text, void const* p2);
    int logEvent(NBString const& text, short severity, int facility, int id);

    // --- files -------------------------------------------------------------
    bool parseLogName();
    void useDefaultLogName();
    // sequence -1: the date-only name.
    void getLogName(NBString& name, NBTime const& time, int sequence) const;
    bool readFileTime(double& time, NBString& pattern, NBString& currentName, NBString& datePartName,
                      uint32_t& sequence);
    bool writeFileTime(double time);
    void setRotationTime(NBTime const& now);
    bool isTimeToRotate(NBTime const& now, int64_t sizeKB) const;
    // closingFd: the file being closed, open and locked by the caller, which
    // gets its "#End-Date: " line through it; -1 when the caller holds none.
    bool rotateLogs(NBString& path, NBTime const& now, int closingFd = -1);
    void writeLogHeader(int fd);
    bool writeLogEntry(int fd, NBString const& line, bool isRecord);
    int openLog(int retryNumber, int retrySleep);
    int recoverLog(NBString const& path, int flags, int mode, int retryNumber, int retrySleep, int error);
    void errorLog(int recordsNumber);
    // False also when a line could not be written whole: that line and the
    // ones after it stay queued for the next batch.
    // At most maxLines lines; the rest stay queued, as hasUnwrittenLines says.
    bool writeLog(int retryNumber, int retrySleep, int recordsNumber, int maxLines = kAllLines);
    // Lines a failed batch left for the next one.
    bool hasUnwrittenLines();
    // When no next batch will come: drops those lines and reports them
    // lost; their number.
    int dropUnwrittenLines();
    // The one report of a problem with a log's files or locks.
    static void reportFileProblem(NBString const& text);

    // --- state read by the writer and by tests -------------------------------
    NBProcessMutex* getProcessMutex() const { return m_processMutex; }
    int64_t getMaxSize() const;
    int getMaxQueueSize() const;
    int getIncomingCount();

    // The settings are plain members: the readers and the writer set them
    // under the locks above, and so may an embedding program before the log
    // is shared.
    bool m_utc;
    NBString m_logDir;
    NBString m_fileNamePattern;
    int64_t m_maxSize;
    uint32_t m_duration;
    NBTime m_dailyTime;
    NBString m_cronText;
    uint32_t m_history;
    uint32_t m_sequence = 0;
    bool m_rename;
    std::set<EventType> m_events;
    std::list<Field> m_fields;
    NBConfigNodePtr m_configRoot;
    // Orders the readings of "Logger.xml" into this log (see above the
    // class); it guards nothing a forked child could find half changed.
    ForkSafeMutex m_readingMutex;
    ForkSafeMutex m_mutex{true, &forgetLinesAndSettingsInForkedChild, this};
    // So that a log being written is never reconfigured under the writer
    // (its log server or process mutex replaced while in use); see the lock
    // order above the class.
    ForkSafeMutex m_writerMutex{true, &forgetWriterStateInForkedChild, this};
    NBTime m_lastRecordTime{NBTime::getCurrentTime()};
    LineQueue m_queueA;
    LineQueue m_queueB;
    LineQueue* m_incoming = &m_queueA;
    LineQueue* m_outgoing = &m_queueB;
    // The "#Fields: " line the last line queued stands under (empty before
    // the first): a record that stands under another is queued after its
    // own, so that a change of the fields, even one made while a record was
    // being built from the old ones, never leaves a record under a line
    // that names other fields. Under m_mutex.
    NBString m_queuedFieldsHeader;
    // The "#Fields: " line the first line of the queue stands under: the
    // last one taken out of it (empty before the first). The writer's.
    NBString m_takenFieldsHeader;
    double m_rotationTime = 0;
    NBString m_delimiter;
    uint32_t m_rotationType;
    std::vector<tagNameNode> m_nameParts;
    NBString m_sequenceDashes;
    bool m_quoteFields;
    bool m_escapeFields;
    NBString m_currentFileName;
    NBString m_datePartName;
    NBProcessMutex* m_processMutex = nullptr;
    // The name of its lock file, for reports.
    NBString m_processMutexName;
    // The last lock of m_processMutex failed (LogProcessLock); the writer's.
    bool m_processLockFailed = false;
    NBString m_stateFileName;
    bool m_writeFieldsHeader = true;
    bool m_writeDateDirective = true;
    int m_maxQueueSize = kDefaultMaxQueueSize;
    bool m_fileOutput = true;
    bool m_firstAuthEvent = true;
    KRSLogServer* m_logServer = nullptr;
    NBString m_fieldsHeader;
    uint32_t m_linesSinceFieldsHeader = 0;
    uint32_t m_displayFieldsHeader = 0;
    NBString m_terminator;

private:
    // The forgets of the two locks (see above the class). The old state is
    // left unread and never freed.
    static void forgetLinesAndSettingsInForkedChild(void* config);
    static void forgetWriterStateInForkedChild(void* config);
    void setAccessDefaults();
    void setLineLogLayout();
    void markNewDay(NBTime const& now);
    // Under m_mutex: starts a new day if one has begun, then queues the date
    // directive and the fields header a record is due to be preceded by.
    void queueHeaderBlock();
    // Under m_mutex.
    void queueFieldsHeader(NBString const& fieldsHeader);
    // Under m_mutex: the record, after its "#Fields: " line when the queue
    // stands under another.
    void queueRecordLine(NBString const& line, NBString const& fieldsHeader);
    // What one event record is built from, taken in one piece under m_mutex
    // so that the record is built without the lock from one reading's settings.
    struct RecordSettings {
        std::vector<Field> fields;
        NBString date;
        NBString time;
        bool utc = false;
        NBString delimiter;
        bool quote = false;
        NBString terminator;
        NBString fieldsHeader;
    };
    // Under m_mutex.
    RecordSettings takeRecordSettings() const;
    NBString buildRecord(EventType event, KRSLogSource& source, int context, bool authForm, void const* p1,
                         NBString const& text, void const* p2, RecordSettings const& settings);
    // The record operations; onlyLive: a log whose MaxSize is 0 takes nothing.
    Queued recordAccess(Scope scope, EventType event, KRSLogSource& source, int context, bool onlyLive);
    Queued recordAuthEvent(Scope scope, EventType event, KRSLogSource& source, int context, void const* p1,
                           NBString const& text, void const* p2, bool onlyLive);
    Queued recordLine(NBString const& text, short severity, int facility, int id, bool onlyLive);
    // Under m_mutex, after a line was queued or not.
    Queued queued() const;

    // One reading (see above the class): applySection reads the parsed file
    // (null when it could not be read) into the staged copy and tells
    // whether there was one.
    typedef std::function<bool(KRSLogConfig& staged, NBConfigNodePtr const& root)> ApplySection;
    bool reconfigure(NBString const& configDir, ReadingSteps const& steps, ApplySection const& applySection);
    // A copy of every setting, the writer-only ones included, but no owned
    // process mutex or log server: those the reading makes anew, if at all.
    KRSLogConfigPtr stageSettings();
    // Swaps the staged settings in; what they replace goes with the copy.
    void adoptSettings(KRSLogConfig& staged);
    bool applyEventSection(NBConfigNodePtr const& root, NBString const& section, bool isAccess,
                           NBString const& mutexName);
    bool applyLineSection(NBConfigNodePtr const& root, NBString const& section, NBString const& stateFile,
                          NBString const& pattern, NBString const& processName, NBString const& mutexName);
    void applyTime(NBConfigNodePtr const& section);
    // Reports, on the staged copy, the settings its reading refused; logDir
    // is the log directory the reading left in use.
    void reportRefusedSettings(NBString const& logDir);
    NBString pathOf(NBString const& name) const;
    bool shiftHistory(NBTime const& now, uint32_t history);
    // Which header lines the queue brings before its first record, and the
    // "#Fields: " line that record stands under; the writer's.
    struct HeaderAhead {
        bool date = false;
        bool fields = false;
        NBString fieldsHeader;
    };
    HeaderAhead headerAhead();
    void writeNewFileHeader(int fd);
    // The writer's: takes the first outgoing line out of the queue, or the
    // oldest ones until at most `keep` are left, following the "#Fields: "
    // line they stood under.
    void takeOutgoingLine();
    void dropOutgoingLines(int keep);
    void appendEndDate(int fd);
    bool rotatedByAnother(NBString& path, NBTime const& now);
    // Looks again, at most looksLeft times, when another process rotated
    // the file this one found due.
    int openLog(int retryNumber, int retrySleep, int looksLeft);
    bool writeToFile(int fd, NBMBString const& line);
    bool sendRecord(NBMBString const& line);
    void reportLostLines(int count);
    NBString stateFilePath() const;

    char m_stateBuffer[4096] = {};
    // A History value above kMaxHistory that setRotation refused; 0 for none.
    uint32_t m_refusedHistory = 0;
    // A Directory text that setLogDir refused; empty for none.
    NBString m_refusedLogDir;
};

class KRSLogConfigPtr : public NBPtr<KRSLogConfig, NBObject> {
public:
    KRSLogConfigPtr() = default;
    KRSLogConfigPtr(KRSLogConfig* config) : NBPtr<KRSLogConfig, NBObject>(config) {}
    KRSLogConfigPtr(KRSLogConfigPtr const& other) = default;
    KRSLogConfigPtr& operator=(KRSLogConfigPtr const& other) = default;
};
