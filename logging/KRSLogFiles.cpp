// The files of a server log: names from the pattern, the rotation state
// file, rotation, the header lines and the writing of one batch.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "config/NBCronEntry.h"
#include "core/NBAutoLock.h"
#include "core/NBStrUtil.h"
#include "core/OwningProcess.h"
#include "core/time_cast.h"
#include "files/NBFileUtil.h"
#include "files/TempFile.h"
#include "logging/DiagnosticLogger.h"
#include "logging/KRSLogConfig.h"
#include "logging/KRSLogServer.h"
#include "logging/LogFileLock.h"
#include "logging/LogProcessLock.h"

using orx::util::NBFileUtil;
using orx::util::TempFile;

namespace {

// No program this process starts gets a log's descriptor: the file's lock
// (LogFileLock) belongs to the open file, and a program that kept it open
// would keep the lock of a writer that died holding it, and every process
// writing the log would wait for it.
int const kAppendFlags = O_RDWR | O_APPEND | O_CLOEXEC;
int const kCreateAppendFlags = O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC;
// A new log file never replaces one that exists: its lines would be lost.
// It is appended to like any other: another process may open it by its name
// and append before this one has written the header.
int const kCreateNewFlags = O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC;
int const kStateReadFlags = O_RDWR | O_CREAT | O_CLOEXEC;
int const kFileMode = 0666;

wchar_t const kProductName[] = L"Quillon";
wchar_t const kProductVersion[] = L"1.0";

KRSLogConfig::tagNameNode makePart(uint32_t tag, NBString const& text) {
    KRSLogConfig::tagNameNode part;
    part.tag = tag;
    part.text = text;
    return part;
}

NBString numberFormat(int digits) { return NBString::formatString(L"%%0%dd", digits); }

// Appends the bytes whole or not at all: a short write (a full disk, a file
// size limit) is cut back to where the file ended, so that no torn line is
// left for the next one to be glued onto. The caller holds the file's
// LogFileLock, so the end measured here is still the end when it is cut back
// to: nothing another process appended meanwhile is cut with it.
bool appendWhole(int fd, NBMBString const& bytes) {
    struct stat before;
    bool const measured = ::fstat(fd, &before) == 0;
    long const size = bytes.size();
    if (NBFileUtil::writeUntilDone(fd, bytes.c_str(), static_cast<unsigned long>(size)) == size) {
        return true;
    }
    int const error = errno != 0 ? errno : ENOSPC;
    if (measured) {
        NBFileUtil::truncate(fd, orx::util::FilePos(static_cast<int64_t>(before.st_size)));
    }
    errno = error;
    return false;
}

// Whether path still names the file open at fd.
bool namesFile(NBString const& path, int fd) {
    struct ::stat64 named;
    struct ::stat64 open;
    return NBFileUtil::stat64(path, &named) == 0 && NBFileUtil::stat64(fd, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

}  // namespace

void KRSLogConfig::reportFileProblem(NBString const& text) {
    DiagnosticLogger::Instance().trace(WarningMessage(258, 1173, text), DiagnosticMessage::Warning);
}

NBString KRSLogConfig::pathOf(NBString const& name) const {
    NBString path;
    NBFileUtil::resolvePath(m_logDir, name, path, false, true);
    return path;
}

NBString KRSLogConfig::stateFilePath() const { return m_logDir + NBFileUtil::DIR_SEP + m_stateFileName; }

// --- names -----------------------------------------------------------------------

bool KRSLogConfig::parseLogName() {
    if (m_fileNamePattern.length() > kMaxPatternLength) {
        return false;
    }
    m_nameParts.clear();
    m_sequenceDashes.clear();
    bool sawSequence = false;
    NBString rest = m_fileNamePattern;
    for (;;) {
        int const open = rest.indexOf(L'[');
        if (open < 0) {
            break;
        }
        m_nameParts.push_back(makePart(tagNameNode::LITERAL, rest.substring(open)));
        int const close = rest.indexOf(L']');
        if (close < 0 || close < open) {
            return false;
        }
        NBString bracket = rest.substring(open + 1, close - open);
        bracket.toUpperCase();
        wchar_t previous = 0;
        int run = 0;
        for (int i = 0; i < bracket.length(); ++i) {
            wchar_t const ch = bracket.charAt(i);
            if (ch != previous && previous != 0) {
                switch (previous) {
                    case L'Y':
                        if (run != 4) {
                            return false;
                        }
                        m_nameParts.push_back(makePart(tagNameNode::YEAR, NBString(L"%04d")));
                        break;
                    case L'M':
                    case L'D':
                        if (run > 2) {
                            return false;
                        }
                        m_nameParts.push_back(
                            makePart(previous == L'M' ? tagNameNode::MONTH : tagNameNode::DAY, numberFormat(run)));
                        break;
                    default:
                        m_nameParts.push_back(makePart(tagNameNode::SEQUENCE, numberFormat(run)));
                        break;
                }
                run = 0;
            }
            if (ch == L']') {
                break;
            }
            if (ch != L'Y' && ch != L'M' && ch != L'D' && ch != L'N') {
                return false;
            }
            if (ch == L'N') {
                m_sequenceDashes += L'-';
                sawSequence = true;
            }
            ++run;
            previous = ch;
        }
        rest = rest.substring(close + 1, -1);
    }
    if (!sawSequence) {
        m_nameParts.push_back(makePart(tagNameNode::SEQUENCE, NBString(L"%02d")));
        m_sequenceDashes = L"--";
    }
    m_nameParts.push_back(makePart(tagNameNode::LITERAL, rest));
    return true;
}

void KRSLogConfig::useDefaultLogName() {
    m_nameParts.clear();
    m_nameParts.push_back(makePart(tagNameNode::LITERAL, NBString(L"access.")));
    m_nameParts.push_back(makePart(tagNameNode::YEAR, NBString(L"%04d")));
    m_nameParts.push_back(makePart(tagNameNode::MONTH, NBString(L"%02d")));
    m_nameParts.push_back(makePart(tagNameNode::DAY, NBString(L"%02d")));
    m_nameParts.push_back(makePart(tagNameNode::SEQUENCE, NBString(L"%02d")));
    m_nameParts.push_back(makePart(tagNameNode::LITERAL, NBString(L".log")));
}

void KRSLogConfig::getLogName(NBString& name, NBTime const& time, int sequence) const {
    name.clear();
    for (tagNameNode const& part : m_nameParts) {
        switch (part.tag) {
            case tagNameNode::YEAR:
                name += NBString::formatString(part.text.c_str(), time.getYear());
                break;
            case tagNameNode::MONTH:
                name += NBString::formatString(part.text.c_str(), time.getMonth() + 1);
                break;
            case tagNameNode::DAY:
                name += NBString::formatString(part.text.c_str(), time.getDay());
                break;
            case tagNameNode::SEQUENCE:
                name += sequence == -1 ? m_sequenceDashes : NBString::formatString(part.text.c_str(), sequence);
                break;
            default:
                name += part.text;
                break;
        }
    }
}

// --- the rotation state file ---------------------------------------------------------

bool KRSLogConfig::readFileTime(double& time, NBString& pattern, NBString& currentName, NBString& datePartName,
                                uint32_t& sequence) {
    int const fd = NBFileUtil::open(stateFilePath(), kStateReadFlags, kFileMode);
    if (fd == -1) {
        return false;
    }
    long const count = NBFileUtil::readUntilDone(fd, m_stateBuffer, sizeof m_stateBuffer - 1);
    NBFileUtil::close(fd);
    if (count <= 0) {
        return false;
    }
    m_stateBuffer[count] = '\0';
    std::vector<NBMBString> lines;
    splitStr(NBMBString(m_stateBuffer, count), lines, '\n', false);
    if (lines.size() > 0) {
        time = lines[0].atof();
    }
    if (lines.size() > 1) {
        pattern = NBString(lines[1].c_str());
    }
    if (lines.size() > 2) {
        currentName = NBString(lines[2].c_str());
    }
    if (lines.size() > 3) {
        datePartName = NBString(lines[3].c_str());
    }
    if (lines.size() > 4) {
        sequence = static_cast<uint32_t>(lines[4].atoi());
    }
    return true;
}

// The state replaces its file whole, synced to the disk, so that a crash or
// a full disk never leaves a cut state file that would restart the numbering
// over existing files.
bool KRSLogConfig::writeFileTime(double time) {
    NBString const lf(L'\n');
    NBString const text = NBString::toString(time) + lf + m_fileNamePattern + lf + m_currentFileName + lf +
                          m_datePartName + lf + NBString::toString(static_cast<unsigned int>(m_sequence)) + lf;
    NBMBString const bytes = text.toMultiByte();
    TempFile::Options options;
    options.mode = kFileMode;
    options.sync = true;
    options.inPlaceAllowed = true;
    return TempFile::replaceWith(stateFilePath(), bytes.c_str(), static_cast<size_t>(bytes.size()), options,
                                 TempFile::Existing::Replace) == 0;
}

// --- rotation ------------------------------------------------------------------------

void KRSLogConfig::setRotationTime(NBTime const& now) {
    switch (m_rotationType) {
        case ROTATE_DURATION:
            m_rotationTime = now.getTime() + static_cast<double>(m_duration) * 60.0;
            writeFileTime(m_rotationTime);
            return;
        case ROTATE_CRON: {
            NBTime next;
            // A schedule that gives no time (never matching, or not valid)
            // means no rotation by time, not a rotation on every batch.
            m_rotationTime = NBCronEntry(m_cronText).getNextMatchingDate(now, next) ? next.getTime() : kNoRotationTime;
            writeFileTime(m_rotationTime);
            return;
        }
        default:
            // By calendar days: a day with a daylight-saving change is 23 or
            // 25 hours long, and the rotation stays at its time of day.
            if (m_rotationTime != 0) {
                while (m_dailyTime <= now) {
                    NBCronEntry::addCalendarDays(m_dailyTime, 1);
                }
            } else if (m_dailyTime <= now) {
                NBCronEntry::addCalendarDays(m_dailyTime, 1);
            }
            m_rotationTime = m_dailyTime.getTime();
            writeFileTime(m_rotationTime);
            return;
    }
}

bool KRSLogConfig::isTimeToRotate(NBTime const& now, int64_t sizeKB) const {
    return sizeKB >= m_maxSize || now.getTime() >= m_rotationTime;
}

// Renames every older file one sequence up, the oldest being dropped. A
// rename that fails stops the shift before anything else is removed.
bool KRSLogConfig::shiftHistory(NBTime const& now, uint32_t history) {
    NBString name;
    if (history == 0) {
        // No older files are kept: the current one goes.
        getLogName(name, now, 0);
        NBFileUtil::remove(pathOf(name));
        return true;
    }
    for (int64_t i = static_cast<int64_t>(history) - 1; i >= 0; --i) {
        getLogName(name, now, static_cast<int>(i));
        NBString const from = pathOf(name);
        if (!NBFileUtil::fileExists(from)) {
            continue;
        }
        getLogName(name, now, static_cast<int>(i + 1));
        NBString const to = pathOf(name);
        if (i + 1 == history && NBFileUtil::fileExists(to)) {
            NBFileUtil::remove(to);
        }
        // Never over a file that is there after all (made by another
        // process, or a gap in the numbering): its lines would be lost.
        bool fromLeft = false;
        if (TempFile::renameNoReplace(from, to, &fromLeft) != 0) {
            reportFileProblem(NBString::formatString(L"Failed to rotate log file %S to %S errno=%d", from.c_str(),
                                                     to.c_str(), errno));
            return false;
        }
        // The file has both names (a move made as a link and an unlink):
        // the next file cannot take the old one, so the shift stops here.
        if (fromLeft) {
            reportFileProblem(NBString::formatString(
                L"Rotated log file %S to %S, but its old name could not be removed errno=%d: it is left as a second "
                L"name of %S",
                from.c_str(), to.c_str(), errno, to.c_str()));
            return false;
        }
    }
    return true;
}

bool KRSLogConfig::rotateLogs(NBString& path, NBTime const& now, int closingFd) {
    NBString name;
    uint32_t const history = m_history < kMaxHistory ? m_history : kMaxHistory;
    NBString closed = path;
    if (m_rename) {
        if (!shiftHistory(now, history)) {
            return false;
        }
        closed.clear();
        if (history > 0) {
            getLogName(name, now, 1);
            closed = pathOf(name);
        }
    } else if (m_sequence >= history) {
        getLogName(name, now, static_cast<int>(m_sequence - history));
        NBFileUtil::remove(pathOf(name));
    }
    if (!closed.isEmpty() && closingFd != -1) {
        writeLogEntry(closingFd, getEndDateDirective(), false);
    } else if (!closed.isEmpty()) {
        int const fd = NBFileUtil::open(closed, kAppendFlags, kFileMode);
        if (fd != -1) {
            appendEndDate(fd);
            NBFileUtil::close(fd);
        }
    }
    int fd = -1;
    if (m_rename) {
        getLogName(name, now, 0);
        path = pathOf(name);
        fd = NBFileUtil::open(path, kCreateNewFlags, kFileMode);
    } else {
        // A sequence whose file exists (the state file was lost) is passed
        // over, never truncated.
        for (uint32_t attempt = 0; attempt <= kMaxHistory; ++attempt) {
            ++m_sequence;
            getLogName(name, now, static_cast<int>(m_sequence));
            path = pathOf(name);
            fd = NBFileUtil::open(path, kCreateNewFlags, kFileMode);
            if (fd != -1 || errno != EEXIST) {
                break;
            }
        }
    }
    if (fd != -1) {
        writeNewFileHeader(fd);
        NBFileUtil::close(fd);
        m_currentFileName = name;
    }
    setRotationTime(now);
    return true;
}

// --- writing -------------------------------------------------------------------------

void KRSLogConfig::writeLogHeader(int fd) {
    // Built once per process, with the terminator of the first log that
    // writes a header; never destroyed, since the writer may still write
    // while the process exits.
    static std::atomic<NBString*> versionLine{nullptr};
    static orx::util::OwningProcess versionMaker{orx::util::OwningProcess::Nobody()};
    static std::atomic<NBString*> softwareLine{nullptr};
    static orx::util::OwningProcess softwareMaker{orx::util::OwningProcess::Nobody()};
    writeLogEntry(fd, orx::util::madeOnce(versionLine, versionMaker,
                                          [this] { return new NBString(NBString(L"#Version: 1.0") + m_terminator); }),
                  false);
    writeLogEntry(fd, getStartDateDirective(), false);
    writeLogEntry(fd, orx::util::madeOnce(softwareLine, softwareMaker, [this] {
                      return new NBString(NBString(L"#Software: ") + kProductName + L" " + kProductVersion + m_terminator);
                  }),
                  false);
}

// A new file starts like the first one: with the "#Date: " and "#Fields: "
// lines, but for those the queue brings before its first record; the
// "#Fields: " line is the one that record stands under, whatever batch
// started the file. Only a file that is still empty gets it: whichever
// process writes first to a file that several opened as new gives it its
// one header.
void KRSLogConfig::writeNewFileHeader(int fd) {
    LogFileLock const lock(fd);
    if (NBFileUtil::getFileLen(fd).toINT64() != 0) {
        return;
    }
    HeaderAhead const ahead = headerAhead();
    writeLogHeader(fd);
    if (!ahead.date) {
        writeLogEntry(fd, getDateDirective(), false);
    }
    if (!ahead.fields) {
        writeLogEntry(fd, ahead.fieldsHeader, false);
    }
}

// The outgoing queue, which holds what a batch left, is written before the
// incoming one.
KRSLogConfig::HeaderAhead KRSLogConfig::headerAhead() {
    NBAutoLock lock(m_mutex);
    HeaderAhead ahead;
    ahead.fieldsHeader = m_takenFieldsHeader.isEmpty() ? m_fieldsHeader : m_takenFieldsHeader;
    for (LineQueue const* queue : {m_outgoing, m_incoming}) {
        for (QueuedLine const& line : *queue) {
            if (line.kind == QueuedLine::RECORD) {
                return ahead;
            }
            ahead.date = ahead.date || line.kind == QueuedLine::DATE_LINE;
            ahead.fields = ahead.fields || line.kind == QueuedLine::FIELDS_LINE;
        }
    }
    return ahead;
}

void KRSLogConfig::takeOutgoingLine() {
    if (m_outgoing->empty()) {
        return;
    }
    if (m_outgoing->front().kind == QueuedLine::FIELDS_LINE) {
        m_takenFieldsHeader = m_outgoing->front().text;
    }
    m_outgoing->pop_front();
}

void KRSLogConfig::dropOutgoingLines(int keep) {
    while (m_outgoing->size() > keep) {
        takeOutgoingLine();
    }
}

void KRSLogConfig::appendEndDate(int fd) {
    LogFileLock const lock(fd);
    writeLogEntry(fd, getEndDateDirective(), false);
}

bool KRSLogConfig::writeToFile(int fd, NBMBString const& line) {
    return !m_fileOutput || fd == -1 || appendWhole(fd, line);
}

bool KRSLogConfig::sendRecord(NBMBString const& line) {
    if (m_logServer == nullptr) {
        return true;
    }
    if (++m_linesSinceFieldsHeader == m_displayFieldsHeader) {
        m_logServer->log(m_fieldsHeader.toMultiByte());
        m_linesSinceFieldsHeader = 0;
    }
    return m_logServer->log(line);
}

// A line that did not reach the file goes nowhere else either: it is
// written again, to both, with the next batch.
bool KRSLogConfig::writeLogEntry(int fd, NBString const& line, bool isRecord) {
    NBMBString const utf8 = line.toMultiByte();
    if (!writeToFile(fd, utf8)) {
        return false;
    }
    return !isRecord || sendRecord(utf8);
}

// A file found due is rotated only while this process holds its lock, and
// only if it still is the current file (under its name, and the sequence the
// state file gives) and still due (by its size and the rotation time the
// state file now gives): processes that measured one full file rotate it
// once, and the history keeps as many files of lines as it is told. True
// when another process rotated first.
bool KRSLogConfig::rotatedByAnother(NBString& path, NBTime const& now) {
    int const fd = NBFileUtil::open(path, kAppendFlags, kFileMode);
    if (fd == -1) {
        return errno == ENOENT;
    }
    bool another = true;
    {
        LogFileLock const lock(fd);
        double stateTime = m_rotationTime;
        NBString pattern;
        NBString currentName;
        NBString datePartName;
        uint32_t sequence = m_sequence;
        readFileTime(stateTime, pattern, currentName, datePartName, sequence);
        if (namesFile(path, fd) && sequence == m_sequence) {
            m_rotationTime = stateTime;
            if (isTimeToRotate(now, NBFileUtil::getFileLen(fd).toINT64() / 1024)) {
                rotateLogs(path, now, fd);
                another = false;
            }
        }
    }
    NBFileUtil::close(fd);
    return another;
}

int KRSLogConfig::openLog(int retryNumber, int retrySleep) { return openLog(retryNumber, retrySleep, kMaxRotationLooks); }

int KRSLogConfig::openLog(int retryNumber, int retrySleep, int looksLeft) {
    if (!m_fileOutput) {
        return -1;
    }
    NBTime const now(NBTime::getCurrentTime());
    double stateTime = 0;
    NBString statePattern;
    if (readFileTime(stateTime, statePattern, m_currentFileName, m_datePartName, m_sequence)) {
        m_rotationTime = stateTime;
    }
    NBString dateOnly;
    getLogName(dateOnly, now, -1);
    NBString name;
    getLogName(name, now, static_cast<int>(m_sequence));

    bool newGeneration = statePattern.isEmpty();
    if (!newGeneration && (statePattern != m_fileNamePattern ||
                           (!m_datePartName.isEmpty() && m_datePartName != dateOnly))) {
        if (!m_currentFileName.isEmpty()) {
            NBString const previous = pathOf(m_currentFileName);
            int fd = NBFileUtil::open(previous, kAppendFlags, kFileMode);
            if (fd == -1) {
                fd = recoverLog(previous, kAppendFlags, kFileMode, retryNumber, retrySleep, errno);
            }
            if (fd != -1) {
                appendEndDate(fd);
                NBFileUtil::close(fd);
            }
        }
        newGeneration = true;
    }
    if (newGeneration) {
        m_datePartName = dateOnly;
        m_sequence = 0;
        getLogName(name, now, 0);
        m_currentFileName = name;
        setRotationTime(now);
    }

    NBString path = pathOf(name);
    bool startsFile = false;
    if (!NBFileUtil::fileExists(path)) {
        setRotationTime(now);
        startsFile = true;
    } else {
        int64_t const size = NBFileUtil::getFileLen(path).toINT64();
        if (isTimeToRotate(now, size / 1024)) {
            if (rotatedByAnother(path, now) && looksLeft > 0) {
                // Where the lines go now is in the state file it wrote.
                return openLog(retryNumber, retrySleep, looksLeft - 1);
            }
        } else {
            startsFile = size == 0;
        }
    }
    int fd = NBFileUtil::open(path, kCreateAppendFlags, kFileMode);
    if (fd == -1) {
        fd = recoverLog(path, kCreateAppendFlags, kFileMode, retryNumber, retrySleep, errno);
    }
    if (fd != -1) {
        // Whether the file still needs its header is known only once it is
        // open: another process may have rotated it away, or made it, since.
        writeNewFileHeader(fd);
        if (startsFile) {
            m_sequence = 0;
        }
    }
    return fd;
}

int KRSLogConfig::recoverLog(NBString const& path, int flags, int mode, int retryNumber, int retrySleep,
                             int error) {
    NBString text = NBString::formatString(L"Failed to open log file %S errno=%d", path.c_str(), error);
    if (retryNumber > 0) {
        text += L" retrying";
    }
    reportFileProblem(text);
    for (int attempt = 0; attempt < retryNumber; ++attempt) {
        orx::util::msleep(retrySleep);
        int const fd = NBFileUtil::open(path, flags, mode);
        if (fd != -1) {
            reportFileProblem(NBString(L"Recovered log ") + path);
            return fd;
        }
    }
    return -1;
}

void KRSLogConfig::errorLog(int recordsNumber) {
    // A log without file output only feeds its log server: nothing is lost
    // when it has no file, and it goes on.
    if (!m_fileOutput) {
        return;
    }
    if (recordsNumber >= 0 && m_outgoing->size() >= recordsNumber) {
        DiagnosticLogger::Instance().log(ErrorMessage(258, 1217));
    }
}

bool KRSLogConfig::hasUnwrittenLines() {
    NBAutoLock lock(m_mutex);
    return !m_outgoing->empty();
}

int KRSLogConfig::dropUnwrittenLines() {
    NBAutoLock writerLock(m_writerMutex);
    int dropped = 0;
    {
        NBAutoLock lock(m_mutex);
        dropped = m_outgoing->size();
        dropOutgoingLines(0);
    }
    if (dropped > 0) {
        reportLostLines(dropped);
    }
    return dropped;
}

void KRSLogConfig::reportLostLines(int count) {
    reportFileProblem(
        NBString::formatString(L"Log file %S: %d lines lost", pathOf(m_currentFileName).c_str(), count));
}

bool KRSLogConfig::writeLog(int retryNumber, int retrySleep, int recordsNumber, int maxLines) {
    NBAutoLock writerLock(m_writerMutex);
    {
        NBAutoLock lock(m_mutex);
        if (m_outgoing->empty()) {
            std::swap(m_incoming, m_outgoing);
        } else {
            m_outgoing->splice(m_outgoing->end(), *m_incoming);
        }
        if (m_outgoing->empty()) {
            return false;
        }
    }
    LogProcessLock processLock(*this);
    int const fd = openLog(retryNumber, retrySleep);
    bool writeFailed = false;
    int writeError = 0;
    if (fd != -1 || m_logServer != nullptr) {
        LogFileLock const appendLock(fd);
        if (fd != -1 && !appendLock.held()) {
            reportFileProblem(NBString::formatString(L"Failed to lock log file %S errno=%d, writing without the lock",
                                                     pathOf(m_currentFileName).c_str(), appendLock.error()));
        }
        for (int written = 0; written < maxLines && !m_outgoing->empty(); ++written) {
            NBMBString const utf8 = m_outgoing->front().text.toMultiByte();
            if (!writeToFile(fd, utf8)) {
                writeFailed = true;
                writeError = errno;
                break;
            }
            sendRecord(utf8);
            takeOutgoingLine();
        }
    }
    if (fd == -1) {
        errorLog(recordsNumber);
    } else {
        NBFileUtil::close(fd);
    }
    processLock.release();
    int kept = 0;
    int dropped = 0;
    {
        NBAutoLock lock(m_mutex);
        if (writeFailed) {
            // The lines not written wait for the next batch, within a bound
            // that a disk full for hours cannot push memory past.
            dropped = std::max(0, m_outgoing->size() - kMaxKeptLines);
            dropOutgoingLines(kMaxKeptLines);
            kept = m_outgoing->size();
        } else if (fd == -1 && m_logServer == nullptr) {
            // Without a file or a log server the lines had nowhere to go.
            dropOutgoingLines(0);
        }
    }
    if (writeFailed) {
        reportFileProblem(NBString::formatString(L"Failed to write log file %S errno=%d, %d lines kept for the next batch",
                                                 pathOf(m_currentFileName).c_str(), writeError, kept));
    }
    if (dropped > 0) {
        reportLostLines(dropped);
    }
    return fd != -1 && !writeFailed;
}
