// A reading of "Logger.xml" that changes a log's fields between records:
// every record stands under a "#Fields: " line that names its fields, also
// a record built from the old fields while the change was made, and the
// first record of a file that the batch after the change started.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "../BusySource.h"
#include "../LogTestSupport.h"
#include "logging/KRSLogger.h"
#include "tests/support/Patience.h"

namespace {

// The first field asked for waits, once, until the test lets it go on: the
// record is being built, from the settings taken before, outside the log's lock.
class WaitingSource : public logtest::BusySource {
public:
    bool getEventData(EventType event, Field field, NBString& value, int context) override {
        if (!m_waited.exchange(true)) {
            building.open();
            EXPECT_TRUE(goOn.wait());
        }
        return BusySource::getEventData(event, field, value, context);
    }
    testsupport::Gate building;
    testsupport::Gate goOn;

private:
    std::atomic<bool> m_waited{false};
};

// One access log, read from "Logger.xml" and written by steps: '1' and '2'
// read the fields of that set, 'r' logs 3 records, 'R' logs 30 (more than
// a file of 1 KB holds, so that the next batch starts a new file), 'w'
// writes what is queued, 'b' changes the fields while a record of the old
// ones is being built.
class ScriptedLog {
public:
    void run(char const* script) {
        for (char const* step = script; *step != '\0'; ++step) {
            switch (*step) {
                case '1':
                case '2':
                    readFields(*step);
                    break;
                case 'r':
                    logRecords(3);
                    break;
                case 'R':
                    logRecords(30);
                    break;
                case 'b':
                    changeWhileARecordIsBuilt();
                    break;
                default:
                    logger.writePending();
                    break;
            }
        }
    }

    logtest::ScratchDir logs;
    int records = 0;

private:
    void readFields(char set) {
        current = set;
        logtest::writeFile(confDir.file("Logger.xml"),
                           "<Logger><Access><Directory>" + logs.path() + "</Directory><Events>*</Events><Fields>" +
                               (set == '1' ? "x-event;c-ip" : "x-event;c-ip;x-sname;tz") +
                               "</Fields><Rotation><MaxSize>1</MaxSize><History>100</History></Rotation>"
                               "</Access></Logger>");
        logger.setAccessConf(confDir.wide());
    }
    void logRecords(int count) {
        for (int i = 0; i < count; ++i) {
            logger.logEx(KRSLogConstants::EVENT_PLAY, source, 0);
        }
        records += count;
    }
    // Records of the other fields are logged while the one of the current
    // fields waits to be queued.
    void changeWhileARecordIsBuilt() {
        testsupport::Watchdog watchdog("the record being built");
        WaitingSource waiting;
        std::thread building([&] { logger.logEx(KRSLogConstants::EVENT_PLAY, waiting, 0); });
        EXPECT_TRUE(waiting.building.wait());
        readFields(current == '1' ? '2' : '1');
        logRecords(3);
        waiting.goOn.open();
        building.join();
        ++records;
    }

    logtest::ScratchDir confDir;
    KRSLogger logger;
    logtest::BusySource source;
    char current = 0;
};

TEST(FieldsChange, EveryRecordHasTheFieldsItsFieldsLineNames) {
    char const* const scripts[] = {
        "1r2rw", "1rw2rw", "1r2r1rw", "1Rwr2rw", "1Rwr2Rw1rw", "1rbw", "1Rwbrw",
    };
    for (char const* script : scripts) {
        SCOPED_TRACE(script);
        ScriptedLog log;
        log.run(script);
        logtest::HeaderCheck const check = logtest::checkHeaders(log.logs.path());
        EXPECT_EQ(log.records, check.records);
        EXPECT_TRUE(check.faults.empty()) << check.summary();
    }
}

}  // namespace
