/*
 * Tests KRSLogConfig, which turns batches of queued access-log lines into files in a log
 * directory, and KRSLogServer, which sends each line as a UDP datagram. writeLog drains m_incoming
 * into the current file, opening or rotating it as the name pattern, rotation time and size limit
 * require, and leaves in m_outgoing any lines it could not write. A five-line state file (time,
 * pattern, current name, date-only name, sequence) lets a later run resume the same generation.
 * Rotation either shifts older files up by renaming or moves on to the next sequence number.
 * Failures are checked through a RecordingSink on DiagnosticLogger, and size limits and refused
 * system calls are set in forked children so the test process is unaffected.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <linux/fs.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../LogTestSupport.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/FullDisk.h"
#include "tests/support/RefusedCalls.h"
#include "core/NBTime.h"
#include "logging/DiagnosticLogger.h"
#include "logging/KRSLogConfig.h"
#include "logging/KRSLogServer.h"

namespace {

using logtest::RecordingSink;
using logtest::fileExists;
using logtest::narrow;
using logtest::readFile;
using logtest::writeFile;

// 5 March 2024, noon local time.
NBTime const kMarch5(static_cast<short>(2024), 2, 5, 12, 0, 0);

// A sequence of -1 asks for the date-only name, in which the sequence digits come out as dashes of
// the same width.
std::string nameFor(KRSLogConfig const& config, NBTime const& time, int sequence) {
    NBString name;
    config.getLogName(name, time, sequence);
    return narrow(name);
}

TEST(LogNames, Patterns) {
    // name is the log name at kMarch5 with sequence 0, and dateOnly is the same name with sequence
    // -1; both are checked only for accepted patterns.
    struct Case {
        char const* pattern;
        bool accepted;
        char const* name;
        char const* dateOnly;
    } const cases[] = {
        {"access.[YYYYMMDDNN].log", true, "access.2024030500.log", "access.20240305--.log"},
        {"access.[yyyymmddnn].log", true, "access.2024030500.log", "access.20240305--.log"},
        {"app.log", true, "00app.log", "--app.log"},
        {"x.[YYYYMMDD].log", true, "x.2024030500.log", "x.20240305--.log"},
        {"[NNNN]-[M]-[D]", true, "0000-3-5", "-----3-5"},
        {"a[YYYY]b[N]c", true, "a2024b0c", "a2024b-c"},
        {"x.[YYY].log", false, "", ""},
        {"x.[MMM].log", false, "", ""},
        {"x.[DDD].log", false, "", ""},
        {"x.[YYYYQ].log", false, "", ""},
        {"x.[YYYY", false, "", ""},
        {"x]y[YYYY]", false, "", ""},
    };
    for (Case const& c : cases) {
        KRSLogConfig config;
        config.m_fileNamePattern = c.pattern;
        // Letter case does not matter. A pattern with no sequence part gets two digits in front
        // ("00app.log"), a bracket holding only a date gets them after the date, and a single M or
        // D gives the month or day without a leading zero. Three-letter Y, M or D runs, unknown
        // letters and unmatched brackets are refused.
        EXPECT_EQ(c.accepted, config.parseLogName()) << c.pattern;
        if (c.accepted) {
            EXPECT_EQ(c.name, nameFor(config, kMarch5, 0)) << c.pattern;
            EXPECT_EQ(c.dateOnly, nameFor(config, kMarch5, -1)) << c.pattern;
        }
    }
}

TEST(LogNames, LengthLimitAndDefaultParts) {
    KRSLogConfig config;
    // 250 characters is the longest pattern accepted.
    config.m_fileNamePattern = NBString(std::wstring(250, L'a').c_str());
    EXPECT_TRUE(config.parseLogName());
    config.m_fileNamePattern = NBString(std::wstring(251, L'a').c_str());
    EXPECT_FALSE(config.parseLogName());

    config.m_fileNamePattern = L"y.[NNN].[Q]";
    EXPECT_FALSE(config.parseLogName());
    // After the refused pattern, useDefaultLogName falls back to a dated access.*.log name, and
    // sequence 12 fills its two digits.
    config.useDefaultLogName();
    EXPECT_EQ("access.2024030512.log", nameFor(config, kMarch5, 12));
    // The dashes of the refused pattern stay.
    EXPECT_EQ("access.20240305---.log", nameFor(config, kMarch5, -1));
}

// A log writing into a scratch directory.
class LogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // held takes ownership of the config, while the raw pointer gives the tests access to its
        // members.
        config = new KRSLogConfig();
        held = KRSLogConfigPtr(config);
        config->m_logDir = dir.wide();
        config->m_stateFileName = L"test.rot";
        config->m_fileNamePattern = L"app.[NN].log";
        ASSERT_TRUE(config->parseLogName());
        // Two fields, so the #Fields: line reads "date\tx-comment".
        config->m_fields = {KRSLogConstants::FIELD_DATE, KRSLogConstants::FIELD_X_COMMENT};
        config->buildHdrLine();
    }
    // The pattern has no date part, so the current time affects nothing in the name.
    std::string file(int sequence) { return dir.file(nameFor(*config, NBTime(NBTime::getCurrentTime()), sequence)); }
    std::vector<std::string> stateLines() {
        std::vector<std::string> lines;
        std::string const text = readFile(dir.file("test.rot"));
        size_t start = 0;
        // Lines are split at '\n'; text after the last newline is dropped.
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
    void queue(char const* line) {
        // Each line carries its own CRLF, which ends up in the file as given.
        config->m_incoming->push_back(NBString(line));
    }

    logtest::ScratchDir dir;
    KRSLogConfig* config = nullptr;
    KRSLogConfigPtr held;
};

TEST_F(LogFiles, FirstBatchWritesHeaderLinesAndState) {
    queue("one\r\n");
    queue("two\r\n");
    // The first batch writes the header lines (Version, Start-Date, Software, Date, Fields) before
    // the records, and a batch that succeeds leaves nothing in m_outgoing.
    EXPECT_TRUE(config->writeLog(0, 0, -1));
    EXPECT_TRUE(config->m_outgoing->empty());
    std::string const content = readFile(file(0));
    std::regex const layout(
        "#Version: 1\\.0\r\n#Start-Date: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\r\n#Software: Quillon [^\r]+\r\n"
        "#Date: \\d{4}-\\d\\d-\\d\\d\r\n#Fields: date\tx-comment\r\none\r\ntwo\r\n");
    EXPECT_TRUE(std::regex_match(content, layout)) << content;

    // The state lines are the rotation time with six decimals, the pattern, the current file name,
    // the date-only name with dashes, and the sequence.
    std::vector<std::string> const state = stateLines();
    ASSERT_EQ(5u, state.size());
    EXPECT_TRUE(std::regex_match(state[0], std::regex("\\d+\\.\\d{6}"))) << state[0];
    EXPECT_EQ("app.[NN].log", state[1]);
    EXPECT_EQ(nameFor(*config, NBTime(NBTime::getCurrentTime()), 0), state[2]);
    EXPECT_EQ("app.--.log", state[3]);
    EXPECT_EQ("0", state[4]);

    // Nothing queued: nothing written.
    EXPECT_FALSE(config->writeLog(0, 0, -1));
    queue("three\r\n");
    EXPECT_TRUE(config->writeLog(0, 0, -1));
    // A later batch to the same file adds its records with no new header lines.
    EXPECT_EQ(content + "three\r\n", readFile(file(0)));
}

TEST_F(LogFiles, StateFileRoundTripSkipsEmptyLines) {
    // The blank line is skipped, so "7" is read as the date part, and the sequence, with no line
    // left for it, keeps its 99. readFileTime still returns true.
    writeFile(dir.file("test.rot"), "1700000000.500000\napp.[NN].log\n\ncurrent.log\n7\n");
    double time = 0;
    NBString pattern;
    NBString current(L"unchanged");
    NBString datePart(L"unchanged");
    uint32_t sequence = 99;
    ASSERT_TRUE(config->readFileTime(time, pattern, current, datePart, sequence));
    EXPECT_DOUBLE_EQ(1700000000.5, time);
    EXPECT_EQ(NBString(L"app.[NN].log"), pattern);
    EXPECT_EQ(NBString(L"current.log"), current);
    EXPECT_EQ(NBString(L"7"), datePart);
    EXPECT_EQ(99u, sequence);

    // An empty state file reads as failure.
    writeFile(dir.file("test.rot"), "");
    EXPECT_FALSE(config->readFileTime(time, pattern, current, datePart, sequence));

    // A non-ASCII name must come back unchanged through writeFileTime and readFileTime.
    config->m_currentFileName = L"c\u00e9.log";
    config->m_datePartName = L"d.log";
    config->m_sequence = 3;
    ASSERT_TRUE(config->writeFileTime(12.25));
    ASSERT_TRUE(config->readFileTime(time, pattern, current, datePart, sequence));
    EXPECT_DOUBLE_EQ(12.25, time);
    EXPECT_EQ(NBString(L"c\u00e9.log"), current);
    EXPECT_EQ(NBString(L"d.log"), datePart);
    EXPECT_EQ(3u, sequence);
}

TEST_F(LogFiles, RenameRotationShiftsOlderFiles) {
    NBTime const now(NBTime::getCurrentTime());
    for (int i = 0; i <= 5; ++i) {
        writeFile(file(i), "content " + std::to_string(i) + "\n");
    }
    NBString path = NBString(file(0).c_str());
    // A #Date: line already queued keeps the rotation from writing a second one into the fresh
    // file.
    config->m_incoming->push_back(
        KRSLogConfig::QueuedLine(config->getDateDirective(), KRSLogConfig::QueuedLine::DATE_LINE));
    // In a renaming rotation each file moves up one sequence, and the current one first gets an
    // #End-Date: line. Content 4 ends at sequence 5, the old sequence 5 is gone, no sequence 6
    // appears, and path keeps naming sequence 0.
    EXPECT_TRUE(config->rotateLogs(path, now));
    EXPECT_EQ(NBString(file(0).c_str()), path);
    EXPECT_EQ(0u, readFile(file(1)).find("content 0\n#End-Date: "));
    EXPECT_EQ("content 4\n", readFile(file(5)));
    std::string const fresh = readFile(file(0));
    EXPECT_EQ(0u, fresh.find("#Version: 1.0\r\n"));
    // "#Date: " was queued already; "#Fields: " was not.
    EXPECT_EQ(std::string::npos, fresh.find("#Date: "));
    EXPECT_NE(std::string::npos, fresh.find("#Fields: date\tx-comment\r\n"));
    EXPECT_FALSE(fileExists(file(6)));
}

TEST_F(LogFiles, NumberedRotationRemovesTheOldest) {
    NBTime const now(NBTime::getCurrentTime());
    // In a numbered rotation the sequence goes from 5 to 6: a new file 6 becomes current, path and
    // m_currentFileName follow it, and file 0, the oldest, is removed.
    config->m_rename = false;
    config->m_sequence = 5;
    for (int i = 0; i <= 5; ++i) {
        writeFile(file(i), "content\n");
    }
    NBString path = NBString(file(5).c_str());
    config->rotateLogs(path, now);
    EXPECT_FALSE(fileExists(file(0)));
    EXPECT_TRUE(fileExists(file(1)));
    EXPECT_EQ(6u, config->m_sequence);
    EXPECT_EQ(NBString(file(6).c_str()), path);
    EXPECT_TRUE(fileExists(file(6)));
    EXPECT_EQ(NBString(nameFor(*config, now, 6).c_str()), config->m_currentFileName);
}

TEST_F(LogFiles, HistoryZero) {
    NBTime const now(NBTime::getCurrentTime());
    // With no history, a renaming rotation replaces the current file with a fresh one under the
    // same name, and a numbered rotation removes it and moves on to sequence 1.
    config->m_history = 0;
    writeFile(file(0), "old\n");
    NBString path = NBString(file(0).c_str());
    config->rotateLogs(path, now);
    EXPECT_EQ(NBString(file(0).c_str()), path);
    EXPECT_EQ(std::string::npos, readFile(file(0)).find("old"));

    config->m_rename = false;
    config->rotateLogs(path, now);
    EXPECT_FALSE(fileExists(file(0)));
    EXPECT_EQ(NBString(file(1).c_str()), path);
}

TEST_F(LogFiles, SizeLimitIsInWholeKilobytes) {
    NBTime const now(NBTime::getCurrentTime());
    // A rotation time an hour ahead leaves only the size to decide.
    config->m_rotationTime = now.getTime() + 3600;
    int64_t const size = 10239LL * 1024 + 1023;
    // Sizes are whole kilobytes, truncated: 10239 * 1024 + 1023 = 10485759 bytes is 10239 KB,
    // under the limit of 10240, while one byte more is 10240 KB and rotates.
    EXPECT_FALSE(config->isTimeToRotate(now, size / 1024));
    EXPECT_TRUE(config->isTimeToRotate(now, (size + 1) / 1024));
    // A rotation time in the past rotates whatever the size.
    config->m_rotationTime = now.getTime() - 1;
    EXPECT_TRUE(config->isTimeToRotate(now, 0));
}

TEST_F(LogFiles, FullFileRotatesOnTheNextBatch) {
    // With a limit of 1 KB, the 2048 bytes written around the log make the next batch rotate the
    // file to sequence 1 before writing.
    config->m_maxSize = 1;
    queue("first\r\n");
    config->writeLog(0, 0, -1);
    writeFile(file(0), std::string(2048, 'x'));
    queue("second\r\n");
    config->writeLog(0, 0, -1);
    EXPECT_EQ(0u, readFile(file(1)).find(std::string(2048, 'x') + "#End-Date: "));
    std::string const current = readFile(file(0));
    EXPECT_EQ(0u, current.find("#Version: 1.0"));
    EXPECT_NE(std::string::npos, current.find("second\r\n"));
}

TEST_F(LogFiles, PatternChangeStartsANewGeneration) {
    queue("first\r\n");
    config->writeLog(0, 0, -1);
    std::string const firstFile = file(0);
    // A new pattern ends the old file with #End-Date: and starts at its own sequence 0, and the
    // state file records the new pattern.
    config->m_fileNamePattern = L"other.[NN].log";
    ASSERT_TRUE(config->parseLogName());
    queue("second\r\n");
    config->writeLog(0, 0, -1);
    EXPECT_NE(std::string::npos, readFile(firstFile).find("first\r\n#End-Date: "));
    EXPECT_NE(std::string::npos, readFile(file(0)).find("second\r\n"));
    EXPECT_EQ("other.[NN].log", stateLines()[1]);
}

TEST_F(LogFiles, NewDayWithADatedPatternStartsANewGeneration) {
    config->m_fileNamePattern = L"d.[YYYYMMDD].log";
    ASSERT_TRUE(config->parseLogName());
    // Two days back: another calendar day whatever the hour, a day of 25
    // hours, or midnight passing during the test.
    NBTime const earlier(NBTime::getCurrentTime() - 2 * 86400);
    std::string const oldName = nameFor(*config, earlier, 0);
    writeFile(dir.file(oldName), "old\n");
    // The state names the older day's file with sequence 4. The next batch ends that file, opens
    // today's, and resets the sequence to 0.
    writeFile(dir.file("test.rot"), "1.000000\nd.[YYYYMMDD].log\n" + oldName + "\n" + nameFor(*config, earlier, -1) +
                                        "\n4\n");
    queue("today\r\n");
    config->writeLog(0, 0, -1);
    EXPECT_EQ(0u, readFile(dir.file(oldName)).find("old\n#End-Date: "));
    EXPECT_NE(std::string::npos, readFile(file(0)).find("today\r\n"));
    EXPECT_EQ("0", stateLines()[4]);
}

TEST_F(LogFiles, UndatedPatternRotatesWhenItsTimeHasCome) {
    writeFile(file(0), "old\n");
    // A rotation time of 1.0 second in the state file is long past, so the batch rotates, shifting
    // the old file to sequence 1, and the next rotation is scheduled in the future.
    writeFile(dir.file("test.rot"), "1.000000\napp.[NN].log\n" + nameFor(*config, NBTime(), 0) + "\napp.--.log\n0\n");
    queue("new\r\n");
    config->writeLog(0, 0, -1);
    EXPECT_EQ(0u, readFile(file(1)).find("old\n#End-Date: "));
    EXPECT_NE(std::string::npos, readFile(file(0)).find("new\r\n"));
    EXPECT_GT(config->m_rotationTime, NBTime::getCurrentTime());
}

TEST_F(LogFiles, UnopenableFileIsReportedAndTheBatchDropped) {
    DiagnosticLoggerSinkPtr sink(new RecordingSink);
    DiagnosticLogger& logger = DiagnosticLogger::Instance();
    logger.setEnableSystemLogging(false);
    int const index = logger.registerSystemSink(sink);
    // A directory where the log file should be.
    ASSERT_EQ(0, ::mkdir(file(0).c_str(), 0755));
    // The far-future rotation time keeps the batch from rotating, so it tries to open the
    // directory as the log file.
    writeFile(dir.file("test.rot"), "9999999999.000000\napp.[NN].log\n" + nameFor(*config, NBTime(), 0) +
                                        "\napp.--.log\n0\n");
    queue("lost\r\n");
    // The open fails, and the batch is dropped rather than kept in m_outgoing. Two reports follow:
    // the open failure with its errno at severity 2, then one at severity 3 whose text is empty
    // without a catalog.
    EXPECT_FALSE(config->writeLog(2, 1, 1));
    EXPECT_TRUE(config->m_outgoing->empty());
    logger.unregisterSystemSink(index);

    std::vector<logtest::SinkCall> const calls = static_cast<RecordingSink*>(sink.Ptr())->calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("1173 Failed to open log file " + file(0) + " errno=21 retrying", narrow(calls[0].text));
    EXPECT_EQ(2, calls[0].severity);
    // Error 258/1217 has no text without a catalog.
    EXPECT_TRUE(calls[1].text.isEmpty());
    EXPECT_EQ(3, calls[1].severity);
}

TEST_F(LogFiles, RecoveredAfterARetry) {
    DiagnosticLoggerSinkPtr sink(new RecordingSink);
    DiagnosticLogger& logger = DiagnosticLogger::Instance();
    logger.setEnableSystemLogging(false);
    int const index = logger.registerSystemSink(sink);
    NBString const path = NBString(dir.file("late.log").c_str());
    // Opening without O_CREAT fails until the file exists; the first retry
    // finds it because it is made before the pause ends.
    writeFile(dir.file("late.log"), "");
    // recoverLog returns the descriptor it finally opened, and the second report says the log was
    // recovered. For a file that never exists it returns -1.
    int const fd = config->recoverLog(path, O_RDWR, 0666, 1, 1, 2);
    EXPECT_NE(-1, fd);
    ::close(fd);
    logger.unregisterSystemSink(index);
    std::vector<logtest::SinkCall> const calls = static_cast<RecordingSink*>(sink.Ptr())->calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("1173 Recovered log " + dir.file("late.log"), narrow(calls[1].text));
    EXPECT_EQ(-1, config->recoverLog(NBString(dir.file("never.log").c_str()), O_RDWR, 0666, 0, 1, 2));
}

// Runs body in a forked child with writes limited to limit bytes per file;
// the child's exit status (0 when body returned true).
template <class Body>
int withFileSizeLimit(rlim_t limit, Body body) {
    pid_t const pid = ::fork();
    if (pid == 0) {
        // Ignoring SIGXFSZ makes a write past the limit fail instead of killing the child.
        std::signal(SIGXFSZ, SIG_IGN);
        logtest::setFileSizeLimit(limit);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives 128 plus the signal number, as a shell does, so it never
    // reads as success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(LogFiles, FullDiskCutsBackToTheLastWholeLineAndKeepsTheRest) {
    queue("line-1\r\n");
    ASSERT_TRUE(config->writeLog(0, 0, -1));
    std::string const before = readFile(file(0));
    // The child may write only 12 bytes past the current file, so the three-line batch fails part
    // way. The failure must be reported and the lines kept in m_outgoing. Once the limit is
    // lifted, the next batch must write the kept lines, then line-5, and empty m_outgoing.
    int const status = withFileSizeLimit(before.size() + 12, [this] {
        DiagnosticLoggerSinkPtr sink(new RecordingSink);
        DiagnosticLogger::Instance().setEnableSystemLogging(false);
        DiagnosticLogger::Instance().registerSystemSink(sink);
        queue("line-2-fits\r\n");
        queue("line-3-does-not-fit\r\n");
        queue("line-4\r\n");
        bool const failed = !config->writeLog(0, 0, -1);
        bool const kept = !config->m_outgoing->empty();
        std::vector<logtest::SinkCall> const calls = static_cast<RecordingSink*>(sink.Ptr())->calls();
        bool const reported =
            !calls.empty() && narrow(calls.back().text).find("Failed to write log file") != std::string::npos;
        // Space again: the kept lines go out first, once.
        queue("line-5\r\n");
        return failed && kept && reported && logtest::setFileSizeLimit(RLIM_INFINITY) && config->writeLog(0, 0, -1) &&
               config->m_outgoing->empty();
    });
    EXPECT_EQ(0, status);
    // Each line appears once, after the earlier content, so nothing from the failed attempt is
    // left half-written or written twice.
    EXPECT_EQ(before + "line-2-fits\r\nline-3-does-not-fit\r\nline-4\r\nline-5\r\n", readFile(file(0)));
}

TEST_F(LogFiles, StateFileThatCannotBeWrittenWholeKeepsTheOldOne) {
    std::string const state = "1700000000.000000\napp.[NN].log\ncurrent.log\napp.--.log\n4\n";
    writeFile(dir.file("test.rot"), state);
    config->m_currentFileName = L"a-longer-current-file-name.log";
    // A 20-byte limit stops the new state file before it is whole; writeFileTime must fail and
    // leave the old file as it was.
    int const status = withFileSizeLimit(20, [this] { return !config->writeFileTime(1800000000.0); });
    EXPECT_EQ(0, status);
    EXPECT_EQ(state, readFile(dir.file("test.rot")));
}

TEST_F(LogFiles, StateFileOnAReallyFullDiskKeepsTheOldOne) {
    testsupport::FullDisk disk;
    // FullDisk needs a small mounted file system; without one the test is skipped with its reason.
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    config->m_logDir = NBString(disk.path().c_str());
    std::string const state = "1700000000.000000\napp.[NN].log\ncurrent.log\napp.--.log\n4\n";
    writeFile(disk / "test.rot", state);
    // The disk is filled and an 8 KB name is asked for, so the new state cannot fit. The old file
    // must stay, and no temporary file may remain.
    disk.fill(1024);
    std::vector<std::string> const before = disk.names();
    config->m_currentFileName = NBString(std::string(8 * 1024, 'c').c_str());
    EXPECT_FALSE(config->writeFileTime(1800000000.0));
    EXPECT_EQ(state, readFile(disk / "test.rot"));
    EXPECT_EQ(before, disk.names()) << "no temporary file is left";
}

TEST_F(LogFiles, FailedRenameStopsTheRotationWithoutRemovingAnything) {
    DiagnosticLoggerSinkPtr sink(new RecordingSink);
    DiagnosticLogger& logger = DiagnosticLogger::Instance();
    logger.setEnableSystemLogging(false);
    int const index = logger.registerSystemSink(sink);
    config->m_history = 2;
    // A history of 2 and a 2048-byte file over the 1 KB limit make the batch rotate.
    config->m_maxSize = 1;
    std::string const full(2048, 'x');
    writeFile(file(0), full);
    writeFile(file(1), "older\n");
    // A non-empty directory in the place of the oldest file: it can be
    // neither removed nor replaced, whoever runs the test.
    ASSERT_EQ(0, ::mkdir(file(2).c_str(), 0755));
    writeFile(file(2) + "/keep", "x");
    writeFile(dir.file("test.rot"), "9999999999.000000\napp.[NN].log\n" + nameFor(*config, NBTime(), 0) +
                                        "\napp.--.log\n0\n");
    queue("new\r\n");
    config->writeLog(0, 0, -1);
    logger.unregisterSystemSink(index);
    // The rotation stopped: the record went into the current file, and sequence 1 was neither
    // moved nor removed.
    EXPECT_EQ(full + "new\r\n", readFile(file(0)));
    EXPECT_EQ("older\n", readFile(file(1)));
    std::vector<logtest::SinkCall> const calls = static_cast<RecordingSink*>(sink.Ptr())->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_NE(std::string::npos, narrow(calls[0].text).find("Failed to rotate log file")) << narrow(calls[0].text);
}

// Where the file system has no rename that refuses to replace, a rotation's
// move is a link and an unlink; an unlink that fails leaves the file with
// both names. The rotation says so and stops there: the next file cannot
// take that name. The system refuses in a forked child, through a filter.
TEST_F(LogFiles, AnOldNameThatStaysAfterARotationIsReported) {
    config->m_history = 5;
    writeFile(file(0), "current\n");
    writeFile(file(1), "older\n");
    // The filter makes renameat2 with RENAME_NOREPLACE fail with EINVAL, so the move falls back to
    // a link and an unlink, and every unlink fails with EIO. Exit code 100 means no filter could
    // be set.
    int const failed = testsupport::exitCodeOfChild([&] {
        DiagnosticLoggerSinkPtr sink(new RecordingSink);
        DiagnosticLogger& logger = DiagnosticLogger::Instance();
        logger.setEnableSystemLogging(false);
        logger.registerSystemSink(sink);
        if (testsupport::refuseCalls({{__NR_renameat2, EINVAL, 4, RENAME_NOREPLACE},
                                      {__NR_unlinkat, EIO},
                                      {__NR_unlink, EIO}}) != 0) {
            return 100;
        }
        NBString path(file(0).c_str());
        // The rotation must report failure, name both files in its report, leave sequences 1 and 2
        // as one inode, and leave the current file untouched.
        bool const rotated = config->rotateLogs(path, NBTime(NBTime::getCurrentTime()));
        std::vector<logtest::SinkCall> const calls = static_cast<RecordingSink*>(sink.Ptr())->calls();
        std::string const said = "Rotated log file " + file(1) + " to " + file(2) +
                                 ", but its old name could not be removed errno=5: it is left as a second name of " +
                                 file(2);
        struct stat first;
        struct stat second;
        bool const twoNames = ::stat(file(1).c_str(), &first) == 0 && ::stat(file(2).c_str(), &second) == 0 &&
                              first.st_ino == second.st_ino;
        if (rotated) return 1;
        if (calls.empty() || narrow(calls[0].text).find(said) == std::string::npos) return 2;
        if (!twoNames || readFile(file(0)) != "current\n") return 3;
        return 0;
    });
    ASSERT_NE(100, failed) << "no system-call filter here";
    EXPECT_EQ(0, failed) << "1: the rotation went on, 2: not reported, 3: files not as left";
}

TEST_F(LogFiles, StateFileIsWrittenPastStaleTemporaryNames) {
    // Left by an earlier process with this one's id, under the names it tries first.
    for (int n = 0; n <= 20; ++n) {
        // The stale files take the names pid-0 to pid-20. writeFileTime must try further names and
        // still write a whole five-line state.
        writeFile(dir.file("test.rot." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp"), "stale");
    }
    config->m_sequence = 6;
    ASSERT_TRUE(config->writeFileTime(12.25));
    std::vector<std::string> const state = stateLines();
    ASSERT_EQ(5u, state.size());
    EXPECT_EQ("6", state[4]);
}

// Threads and processes writing the one state file at once, whether it is
// replaced or (with a second name) written in place: it always holds one
// writer's whole state, and no temporary file is left.
TEST_F(LogFiles, StateFileWrittenByManyAtOnceIsAlwaysOneWholeVersion) {
    int const writers = 6;
    // Each writer's current name is 1 + 40 * writer characters long and its sequence is its own
    // number. The sequence line therefore says whose state won, and the name line must be that
    // writer's.
    auto const stateOf = [&](int writer) {
        KRSLogConfigPtr state(new KRSLogConfig());
        state->m_logDir = dir.wide();
        state->m_stateFileName = L"test.rot";
        state->m_fileNamePattern = L"app.[NN].log";
        state->m_currentFileName = NBString((std::string(static_cast<size_t>(1 + 40 * writer), 'c') + ".log").c_str());
        state->m_datePartName = L"app.--.log";
        state->m_sequence = writer;
        return state;
    };
    auto const writeMany = [&](KRSLogConfigPtr state) {
        bool ok = true;
        // Thirty rounds per writer; putting ok after && keeps a failed round from being hidden by
        // a later success.
        for (int round = 0; round < 30; ++round) ok = state->writeFileTime(100.0 + round) && ok;
        return ok;
    };
    for (bool secondName : {false, true}) {
        // The second round adds a hard link, so the state file has two names, and both must show
        // the same final content.
        writeFile(dir.file("test.rot"), "");
        if (secondName) {
            ASSERT_EQ(0, ::link(dir.file("test.rot").c_str(), dir.file("second.rot").c_str()));
        }
        std::vector<KRSLogConfigPtr> states;
        for (int writer = 0; writer < writers; ++writer) states.push_back(stateOf(writer));
        std::vector<pid_t> children;
        // Writers 0 and 1 run in forked processes, and writers 2 to 5 in threads of this one.
        for (int writer = 0; writer < 2; ++writer) {
            pid_t const child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) ::_exit(writeMany(states[static_cast<size_t>(writer)]) ? 0 : 1);
            children.push_back(child);
        }
        std::vector<std::thread> threads;
        std::vector<int> results(writers, 0);
        for (int writer = 2; writer < writers; ++writer) {
            threads.emplace_back([&, writer] { results[static_cast<size_t>(writer)] = writeMany(states[writer]); });
        }
        for (auto& thread : threads) thread.join();
        for (int writer = 2; writer < writers; ++writer) EXPECT_EQ(1, results[static_cast<size_t>(writer)]) << writer;
        for (pid_t child : children) {
            int status = -1;
            ASSERT_EQ(child, ::waitpid(child, &status, 0));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        std::vector<std::string> const state = stateLines();
        ASSERT_EQ(5u, state.size()) << readFile(dir.file("test.rot"));
        int const writer = std::atoi(state[4].c_str());
        EXPECT_EQ(narrow(states[static_cast<size_t>(writer)]->m_currentFileName), state[2]) << "one writer's state";
        std::vector<std::string> expected{"test.rot"};
        if (secondName) {
            EXPECT_EQ(readFile(dir.file("test.rot")), readFile(dir.file("second.rot")));
            expected.insert(expected.begin(), "second.rot");
        }
        EXPECT_EQ(expected, testsupport::namesIn(dir.path())) << "no temporary file is left";
        ::unlink(dir.file("second.rot").c_str());
    }
}

TEST_F(LogFiles, RotationNeverReplacesAFileItDidNotSee) {
    DiagnosticLoggerSinkPtr sink(new RecordingSink);
    DiagnosticLogger& logger = DiagnosticLogger::Instance();
    logger.setEnableSystemLogging(false);
    int const index = logger.registerSystemSink(sink);
    config->m_history = 3;
    config->m_maxSize = 1;
    writeFile(file(0), std::string(2048, 'x'));
    writeFile(file(1), "older\n");
    // Someone else's entry that a look for an existing file does not see.
    ASSERT_EQ(0, ::symlink("elsewhere.log", file(2).c_str()));
    writeFile(dir.file("test.rot"), "9999999999.000000\napp.[NN].log\n" + nameFor(*config, NBTime(), 0) +
                                        "\napp.--.log\n0\n");
    queue("new\r\n");
    // The rotation, due by size, must stop rather than replace the link, leave sequence 1 as it
    // was, and report.
    config->writeLog(0, 0, -1);
    logger.unregisterSystemSink(index);
    struct stat st;
    ASSERT_EQ(0, ::lstat(file(2).c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the entry was replaced by the rotation";
    EXPECT_EQ("older\n", readFile(file(1)));
    std::vector<logtest::SinkCall> const calls = static_cast<RecordingSink*>(sink.Ptr())->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_NE(std::string::npos, narrow(calls[0].text).find("Failed to rotate log file")) << narrow(calls[0].text);
}

TEST_F(LogFiles, LostStateFileNeverTruncatesANumberedFile) {
    // There is no state file, and the mode is numbered. The oversized file 0 must not lead to
    // truncating the existing file 1; the batch goes to file 2, and the sequence becomes 2.
    config->m_rename = false;
    config->m_maxSize = 1;
    writeFile(file(0), std::string(2048, 'x'));
    writeFile(file(1), "one\n");
    queue("new\r\n");
    config->writeLog(0, 0, -1);
    EXPECT_EQ("one\n", readFile(file(1)));
    EXPECT_NE(std::string::npos, readFile(file(2)).find("new\r\n"));
    EXPECT_EQ(2u, config->m_sequence);
}

TEST_F(LogFiles, NewGenerationFileNamesItsFields) {
    queue("first\r\n");
    config->writeLog(0, 0, -1);
    ::unlink(file(0).c_str());
    queue("second\r\n");
    config->writeLog(0, 0, -1);
    std::string const content = readFile(file(0));
    EXPECT_NE(std::string::npos, content.find("#Fields: date\tx-comment\r\nsecond\r\n")) << content;
}

// A UDP socket on the loopback address that plays the log server.
class Receiver {
public:
    // port 0: any free port.
    explicit Receiver(int port = 0) {
        // Binding port 0 lets the system pick a free port, which getsockname reads back. The
        // 2-second receive timeout keeps a lost datagram from hanging the test.
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        timeval timeout{2, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~Receiver() { ::close(m_fd); }
    int port() const { return m_port; }
    bool bound() const { return m_bound == 0; }
    std::string receive() {
        char buffer[2048];
        ssize_t const count = ::recv(m_fd, buffer, sizeof buffer, 0);
        // A timeout or an error reads as "<nothing>", which no expected datagram equals.
        return count < 0 ? std::string("<nothing>") : std::string(buffer, static_cast<size_t>(count));
    }

private:
    int m_fd;
    int m_port;
    int m_bound;
};

TEST(LogServer, OneDatagramPerLine) {
    Receiver receiver;
    KRSLogServer server(NBString(L"srv"), NBString(L"127.0.0.1"), receiver.port(), SOCK_DGRAM);
    ASSERT_TRUE(server.isConnected());
    EXPECT_TRUE(server.log(NBMBString("a line\r\n")));
    // Each line goes out as one datagram: the name, a bar, the line, and a trailing NUL.
    EXPECT_EQ(std::string("srv|a line\r\n") + std::string(1, 0), receiver.receive());
}

TEST(LogServer, FirstLineAfterTheServerCameBackIsDelivered) {
    auto receiver = std::make_unique<Receiver>();
    int const port = receiver->port();
    KRSLogServer server(NBString(L"srv"), NBString(L"127.0.0.1"), port, SOCK_DGRAM);
    ASSERT_TRUE(server.isConnected());
    // Destroying the receiver frees the port, while the server's socket stays.
    receiver.reset();
    // Sent while the server is down; its refusal comes back to the socket.
    server.log(NBMBString("lost\r\n"));
    // A new receiver on the same port stands for the server coming back.
    Receiver back(port);
    ASSERT_TRUE(back.bound());
    EXPECT_TRUE(server.log(NBMBString("after\r\n")));
    EXPECT_EQ(std::string("srv|after\r\n") + std::string(1, 0), back.receive());
}

TEST(LogServer, UnresolvableHostHasNoSocket) {
    // The .invalid top-level domain never resolves, so no socket is made and log returns false.
    KRSLogServer server(NBString(L"srv"), NBString(L"no-such-host.invalid"), 1935, SOCK_DGRAM);
    EXPECT_FALSE(server.isConnected());
    EXPECT_FALSE(server.log(NBMBString("x")));
}

TEST_F(LogFiles, RecordsGoToTheLogServerWithPeriodicFieldsLines) {
    Receiver receiver;
    config->m_logServer = new KRSLogServer(NBString(L"id"), NBString(L"127.0.0.1"), receiver.port(), SOCK_DGRAM);
    // With m_displayFieldsHeader at 2, the server gets a #Fields: line between the first and
    // second records, as the expected order shows.
    config->m_displayFieldsHeader = 2;
    queue("r1\r\n");
    queue("r2\r\n");
    queue("r3\r\n");
    EXPECT_TRUE(config->writeLog(0, 0, -1));
    std::string const nul(1, '\0');
    EXPECT_EQ("id|r1\r\n" + nul, receiver.receive());
    EXPECT_EQ("id|#Fields: date\tx-comment\r\n" + nul, receiver.receive());
    EXPECT_EQ("id|r2\r\n" + nul, receiver.receive());
    EXPECT_EQ("id|r3\r\n" + nul, receiver.receive());
}

TEST_F(LogFiles, WithoutFileOutputTheServerKeepsGettingLines) {
    Receiver receiver;
    config->m_logServer = new KRSLogServer(NBString(L"id"), NBString(L"127.0.0.1"), receiver.port(), SOCK_DGRAM);
    // Without file output each batch returns false, yet each line still reaches the server. No
    // file is made, and m_maxSize stays 10240.
    config->m_fileOutput = false;
    for (int batch = 0; batch < 2; ++batch) {
        queue("r\r\n");
        EXPECT_FALSE(config->writeLog(0, 0, 0));
        EXPECT_EQ(std::string("id|r\r\n") + '\0', receiver.receive());
    }
    EXPECT_EQ(10240, config->m_maxSize);
    EXPECT_FALSE(fileExists(file(0)));
}

}  // namespace

namespace {

class RotationTime : public ::testing::Test {
protected:
    void SetUp() override {
        config.m_logDir = dir.wide();
        config.m_stateFileName = L"r.rot";
    }
    // atof reads the first line of the state file, the rotation time, and stops at its newline.
    double stateTime() { return std::atof(readFile(dir.file("r.rot")).c_str()); }

    logtest::ScratchDir dir;
    KRSLogConfig config;
};

TEST_F(RotationTime, Duration) {
    NBTime const now(NBTime::getCurrentTime());
    config.m_rotationType = KRSLogConfig::ROTATE_DURATION;
    // m_duration counts minutes: 90 gives 5400 seconds after now, and the same time is saved to
    // the state file.
    config.m_duration = 90;
    config.setRotationTime(now);
    EXPECT_DOUBLE_EQ(now.getTime() + 5400, config.m_rotationTime);
    EXPECT_NEAR(config.m_rotationTime, stateTime(), 0.001);
}

TEST_F(RotationTime, Cron) {
    NBTime const now(NBTime::getCurrentTime());
    config.m_rotationType = KRSLogConfig::ROTATE_CRON;
    // For "30 3 * * *" the next time is 03:30, at most a day away plus an hour for a
    // daylight-saving change.
    config.m_cronText = L"30 3 * * *";
    config.setRotationTime(now);
    NBTime const next(config.m_rotationTime);
    EXPECT_GT(next, now);
    EXPECT_LE(next.getTime() - now.getTime(), 86400.0 + 3600);
    EXPECT_EQ(3, next.getHour());
    EXPECT_EQ(30, next.getMinute());

    // A schedule that gives no time means no rotation by time, also across
    // a restart; a rotation on every batch would delete the history.
    for (wchar_t const* never : {L"0 0 31 2 *", L"not valid"}) {
        config.m_cronText = never;
        config.setRotationTime(now);
        EXPECT_FALSE(config.isTimeToRotate(now, 0)) << narrow(NBString(never));
        EXPECT_FALSE(config.isTimeToRotate(NBTime(now.getTime() + 400 * 86400.0), 0));
        double time = 0;
        NBString pattern;
        NBString current;
        NBString datePart;
        uint32_t sequence = 0;
        ASSERT_TRUE(config.readFileTime(time, pattern, current, datePart, sequence));
        // The state file then holds a time more than 400 days away.
        EXPECT_GT(time, now.getTime() + 400 * 86400.0);
    }
}

TEST_F(RotationTime, DailyKeepsItsTimeOfDayAcrossDaylightSaving) {
    if (!fileExists("/usr/share/zoneinfo/Europe/Berlin")) {
        GTEST_SKIP() << "no time-zone data";
    }
    char const* const previous = std::getenv("TZ");
    // TZ is set for this test and put back, or unset, before the checks, so a failed expectation
    // cannot leave it changed.
    std::string const saved = previous != nullptr ? previous : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // 25 October 2026 has 25 hours in Berlin.
    config.m_dailyTime = NBTime(static_cast<short>(2026), 9, 25, 0, 0, 0);
    config.m_rotationTime = config.m_dailyTime.getTime();
    // Starting from noon on a 25-hour day, the next rotation must fall at midnight of the
    // following day; adding 86400 seconds to the daily midnight would give 23:00 instead.
    config.setRotationTime(NBTime(static_cast<short>(2026), 9, 25, 12, 0, 0));
    NBTime const next(config.m_rotationTime);
    int const day = next.getDay();
    int const hour = next.getHour();
    if (previous != nullptr) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    EXPECT_EQ(26, day);
    EXPECT_EQ(0, hour);
}

TEST_F(RotationTime, Daily) {
    NBTime const now(NBTime::getCurrentTime());
    NBTime midnight(now);
    midnight.set(NBTime::HOUR, 0);
    midnight.set(NBTime::MINUTE, 0);
    midnight.set(NBTime::SECOND, 0);
    // Nothing scheduled yet: one day forward at most.
    config.m_dailyTime = NBTime(midnight.getTime() - 3 * 86400);
    config.setRotationTime(now);
    // From three days back, the first call moves the daily time only one day forward, to midnight
    // two days ago, even though that is still in the past.
    EXPECT_DOUBLE_EQ(midnight.getTime() - 2 * 86400, config.m_rotationTime);
    // Scheduled before: forward until it is in the future.
    config.setRotationTime(now);
    EXPECT_GT(config.m_rotationTime, now.getTime());
    EXPECT_LE(config.m_rotationTime - now.getTime(), 86400.0 + 3600);
}

TEST_F(RotationTime, DefaultRecordsNumberNeverReports) {
    DiagnosticLoggerSinkPtr sink(new RecordingSink);
    DiagnosticLogger& logger = DiagnosticLogger::Instance();
    logger.setEnableSystemLogging(false);
    int const index = logger.registerSystemSink(sink);
    config.m_outgoing->push_back(NBString(L"x"));
    // With one line waiting in m_outgoing, errorLog reports nothing for -1 or 2 and reports once
    // for 1.
    config.errorLog(-1);
    config.errorLog(2);
    EXPECT_TRUE(static_cast<RecordingSink*>(sink.Ptr())->calls().empty());
    config.errorLog(1);
    EXPECT_EQ(1u, static_cast<RecordingSink*>(sink.Ptr())->calls().size());
    logger.unregisterSystemSink(index);
}

}  // namespace
