// Small files rotated by the running writer while threads log: every file
// names its date and fields before its first record, whatever batch
// started it.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "../BusySource.h"
#include "../LogTestSupport.h"
#include "logging/KRSLogConfig.h"
#include "logging/KRSLogger.h"
#include "tests/support/Patience.h"

namespace {

TEST(RotatedHeaders, EveryFileNamesItsDateAndFieldsBeforeItsFirstRecord) {
    int const threads = 4;
    int const recordsEach = 6000;
    // Now and then a server start, which queues a header block among the
    // records of the other threads.
    int const serverStartEvery = 1500;
    logtest::ScratchDir confDir;
    logtest::ScratchDir logs;
    // Only a queue longer than one batch may hold wakes the writer, so that
    // its batches are cut short at their bound, and a file of 16 KB is full
    // after any of them: the next batch starts a new file.
    logtest::writeFile(confDir.file("Logger.xml"),
                       "<Logger><Access><Directory>" + logs.path() + "</Directory><Events>*</Events>"
                       "<Fields>x-event;c-ip</Fields><MaxQueueSize>" +
                           std::to_string(KRSLogConfig::kMaxBatchLines + 1000) +
                           "</MaxQueueSize><Rotation><MaxSize>16</MaxSize><History>1000</History></Rotation>"
                           "</Access></Logger>");
    KRSLogger logger;
    logger.setUpdateInterval(60000);
    logger.setAccessConf(confDir.wide());
    logger.start();
    {
        testsupport::Watchdog watchdog("the logging threads");
        testsupport::Gate go;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                logtest::BusySource source;
                EXPECT_TRUE(go.wait());
                for (int i = 1; i <= recordsEach; ++i) {
                    logger.logEx(i % serverStartEvery == 0 ? KRSLogConstants::EVENT_SERVER_START
                                                           : KRSLogConstants::EVENT_PLAY,
                                 source, 0);
                }
            });
        }
        go.open();
        for (std::thread& worker : workers) {
            worker.join();
        }
    }
    logger.stop();
    ASSERT_FALSE(logger.isThreadRunning());

    logtest::HeaderCheck const check = logtest::checkHeaders(logs.path());
    EXPECT_LT(1, check.files);
    EXPECT_EQ(threads * recordsEach, check.records);
    EXPECT_TRUE(check.faults.empty()) << check.summary();
}

}  // namespace
