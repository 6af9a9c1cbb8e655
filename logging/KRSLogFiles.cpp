// The files of a server log: names from the pattern, the rotation state
// file, rotation, the header lines and the writing of one batch.

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "config/NBCronEntry.h"
#include "core/NBAutoLock.h"
#include "core/NBProcessMutex.h"
#include "core/NBStrUtil.h"
#include "core/time_cast.h"
#include "files/NBFileUtil.h"
#include "logging/DiagnosticLogger.h"
#include "logging/KRSLogConfig.h"
#include "logging/KRSLogServer.h"

using orx::util::NBFileUtil;

namespace {

int const kAppendFlags = O_RDWR | O_APPEND;
int const kCreateAppendFlags = O_RDWR | O_CREAT | O_APPEND;
int const kCreateTruncateFlags = O_RDWR | O_CREAT | O_TRUNC;
int const kStateReadFlags = O_RDWR | O_CREAT;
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

}  // namespace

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

bool KRSLogConfig::writeFileTime(double time) {
    int const fd = NBFileUtil::open(stateFilePath(), kCreateTruncateFlags, kFileMode);
    if (fd == -1) {
        return false;
    }
    NBString const lf(L'\n');
    writeLogEntry(fd, NBString::toString(time) + lf, false);
    writeLogEntry(fd, m_fileNamePattern + lf, false);
    writeLogEntry(fd, m_currentFileName + lf, false);
    writeLogEntry(fd, m_datePartName + lf, false);
    writeLogEntry(fd, NBString::toString(static_cast<unsigned int>(m_sequence)) + lf, false);
    NBFileUtil::close(fd);
    return true;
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
            if (NBCronEntry(m_cronText).getNextMatchingDate(now, next)) {
                m_rotationTime = next.getTime();
                writeFileTime(m_rotationTime);
            } else {
                writeFileTime(now.getTime());
            }
            return;
        }
        default:
            if (m_rotationTime != 0) {
                while (m_dailyTime <= now) {
                    m_dailyTime.add(NBTime::DAYS, 1);
                }
            } else if (m_dailyTime <= now) {
                m_dailyTime.add(NBTime::DAYS, 1);
            }
            m_rotationTime = m_dailyTime.getTime();
            writeFileTime(m_rotationTime);
            return;
    }
}

bool KRSLogConfig::isTimeToRotate(NBTime const& now, int64_t sizeKB) const {
    return sizeKB >= m_maxSize || now.getTime() >= m_rotationTime;
}

bool KRSLogConfig::rotateLogs(NBString& path, NBTime const& now) {
    int fd = NBFileUtil::open(path, kAppendFlags, kFileMode);
    if (fd != -1) {
        writeLogEntry(fd, getEndDateDirective(), false);
        NBFileUtil::close(fd);
    }
    NBString name;
    uint32_t const history = m_history < kMaxHistory ? m_history : kMaxHistory;
    if (m_rename) {
        getLogName(name, now, static_cast<int>(history));
        path = pathOf(name);
        for (int64_t i = static_cast<int64_t>(history) - 1; i >= 0; --i) {
            NBFileUtil::remove(path);
            getLogName(name, now, static_cast<int>(i));
            NBString const older = pathOf(name);
            NBFileUtil::rename(older, path);
            path = older;
        }
        NBFileUtil::remove(path);
    } else {
        if (m_sequence >= history) {
            getLogName(name, now, static_cast<int>(m_sequence - history));
            NBFileUtil::remove(pathOf(name));
        }
        ++m_sequence;
        getLogName(name, now, static_cast<int>(m_sequence));
        path = pathOf(name);
    }
    fd = NBFileUtil::open(path, kCreateTruncateFlags, kFileMode);
    if (fd != -1) {
        writeLogHeader(fd);
        if (!m_dateDirectiveQueued) {
            writeLogEntry(fd, getDateDirective(), false);
        }
        if (!m_fieldsHeaderQueued) {
            writeLogEntry(fd, m_fieldsHeader, false);
        }
        NBFileUtil::close(fd);
        m_currentFileName = name;
    }
    setRotationTime(now);
    return true;
}

// --- writing -------------------------------------------------------------------------

void KRSLogConfig::writeLogHeader(int fd) {
    // Built once per process, with the terminator of the first log that
    // writes a header.
    static NBString const versionLine = NBString(L"#Version: 1.0") + m_terminator;
    static NBString const softwareLine = NBString(L"#Software: ") + kProductName + L" " + kProductVersion + m_terminator;
    writeLogEntry(fd, versionLine, false);
    writeLogEntry(fd, getStartDateDirective(), false);
    writeLogEntry(fd, softwareLine, false);
}

bool KRSLogConfig::writeLogEntry(int fd, NBString const& line, bool isRecord) {
    NBMBString const utf8 = line.toMultiByte();
    bool ok = true;
    if (m_fileOutput && fd != -1) {
        long const size = utf8.size();
        if (NBFileUtil::writeUntilDone(fd, utf8.c_str(), static_cast<unsigned long>(size)) != size) {
            ok = false;
        }
    }
    if (isRecord && m_logServer != nullptr) {
        if (++m_linesSinceFieldsHeader == m_displayFieldsHeader) {
            m_logServer->log(m_fieldsHeader.toMultiByte());
            m_linesSinceFieldsHeader = 0;
        }
        if (!m_logServer->log(utf8)) {
            ok = false;
        }
    }
    return ok;
}

int KRSLogConfig::openLog(int retryNumber, int retrySleep) {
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
                writeLogEntry(fd, getEndDateDirective(), false);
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
    bool headerDue = false;
    if (!NBFileUtil::fileExists(path)) {
        setRotationTime(now);
        headerDue = true;
    } else {
        int64_t const size = NBFileUtil::getFileLen(path).toINT64();
        if (isTimeToRotate(now, size / 1024)) {
            rotateLogs(path, now);
        } else {
            headerDue = size == 0;
        }
    }
    int fd = NBFileUtil::open(path, kCreateAppendFlags, kFileMode);
    if (fd == -1) {
        fd = recoverLog(path, kCreateAppendFlags, kFileMode, retryNumber, retrySleep, errno);
    }
    if (fd != -1 && headerDue) {
        writeLogHeader(fd);
        m_sequence = 0;
    }
    return fd;
}

int KRSLogConfig::recoverLog(NBString const& path, int flags, int mode, int retryNumber, int retrySleep,
                             int error) {
    NBString text = NBString::formatString(L"Failed to open log file %S errno=%d", path.c_str(), error);
    if (retryNumber > 0) {
        text += L" retrying";
    }
    DiagnosticLogger& logger = DiagnosticLogger::Instance();
    logger.trace(WarningMessage(258, 1173, text), DiagnosticMessage::Warning);
    for (int attempt = 0; attempt < retryNumber; ++attempt) {
        orx::util::msleep(retrySleep);
        int const fd = NBFileUtil::open(path, flags, mode);
        if (fd != -1) {
            logger.trace(WarningMessage(258, 1173, NBString(L"Recovered log ") + path), DiagnosticMessage::Warning);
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

bool KRSLogConfig::writeLog(int retryNumber, int retrySleep, int recordsNumber) {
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
    if (m_processMutex != nullptr) {
        m_processMutex->lockMutex();
    }
    int const fd = openLog(retryNumber, retrySleep);
    if (fd != -1 || m_logServer != nullptr) {
        while (!m_outgoing->empty()) {
            writeLogEntry(fd, m_outgoing->front(), true);
            m_outgoing->pop_front();
        }
    }
    if (fd == -1) {
        errorLog(recordsNumber);
    } else {
        NBFileUtil::close(fd);
    }
    if (m_processMutex != nullptr) {
        m_processMutex->unlockMutex();
    }
    NBAutoLock lock(m_mutex);
    m_outgoing->clear();
    m_fieldsHeaderQueued = false;
    m_dateDirectiveQueued = false;
    return fd != -1;
}
