// How long a reconfiguration of the server logs waits while threads log.
//
// Rounds of setTerminatingCharacters, setAccessConf (server-wide, a host, a
// new host), setAuthEventConf and setDiagnosticConf while three threads log
// access records, auth events and diagnostic lines and a fourth adds
// application logs. Prints the longest and the median round in
// milliseconds. Run several copies at once, with a busy loop on every
// processor, to see the waits of a loaded machine (bench/log_reconfigure.sh).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "files/NBFileUtil.h"
#include "logging/DiagnosticLogger.h"
#include "logging/KRSLogSource.h"
#include "logging/KRSLogger.h"
#include "tests/logging/BusySource.h"

namespace {

void writeFile(std::string const& path, std::string const& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

// The program supplies the media timestamp's misuse report; nothing here uses one.
void onFAssert(char*, int) {}

int main(int argc, char** argv) {
    int const rounds = argc > 1 ? std::atoi(argv[1]) : 25;
    char scratch[] = "/tmp/unfrag-logbench-XXXXXX";
    if (::mkdtemp(scratch) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string const dir = scratch;
    writeFile(dir + "/program", "");
    orx::util::NBFileUtil::setProgramDir((dir + "/program").c_str());
    orx::util::NBFileUtil::setTmpDir();
    DiagnosticLogger::Instance().setEnableSystemLogging(false);
    std::string const settings = "<Events>*</Events><Fields>x-event;x-sname;c-ip;tz</Fields>"
                                 "<Delimiter>' '</Delimiter><QuoteFields>enable</QuoteFields>"
                                 "<EscapeFields>enable</EscapeFields><Rotation><MaxSize>10240</MaxSize></Rotation>";
    writeFile(dir + "/Logger.xml", "<Logger><Access><Directory>" + dir + "/logs</Directory>" + settings +
                                       "<MaxQueueSize>3</MaxQueueSize></Access><AuthEvent><Directory>" + dir + "/logs/auth</Directory>" + settings +
                                       "</AuthEvent><Diagnostic><Directory>" + dir +
                                       "/logs</Directory></Diagnostic><Application><Directory>" + dir +
                                       "/logs/app</Directory></Application></Logger>");
    NBString const confDir(dir.c_str());
    KRSLogger logger;
    logger.setUpdateInterval(1);
    logger.setAccessConf(confDir);
    logger.setAccessConf(NBString(L"vhost"), confDir);
    logger.setAuthEventConf(confDir);
    logger.setDiagnosticConf(NBString(L"core"), confDir);
    logger.start();

    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            logtest::BusySource source(t % 2 == 0 ? L"vhost" : L"");
            while (!done) {
                logger.logEx(KRSLogConstants::EVENT_PLAY, source, 0);
                logger.logAuthEvent(KRSLogConstants::EVENT_AUTH_PLAY, source, 0, nullptr, NBString(), nullptr);
                logger.logDiagnostic(NBString(L"a line"), 2, 1, 1);
            }
        });
    }
    threads.emplace_back([&] {
        for (int app = 0; !done; ++app) {
            logger.setAppLogConf(NBString::formatString(L"rtmp://host/app/inst%d", app), confDir);
        }
    });
    std::vector<double> millis;
    for (int round = 0; round < rounds; ++round) {
        auto const start = std::chrono::steady_clock::now();
        logger.setTerminatingCharacters(NBString(L"\n"));
        logger.setAccessConf(confDir);
        logger.setAccessConf(NBString(L"vhost"), confDir);
        logger.setAccessConf(NBString::formatString(L"host%d", round), confDir);
        logger.setAuthEventConf(confDir);
        logger.setDiagnosticConf(NBString(L"core"), confDir);
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    done = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    logger.stop();
    std::sort(millis.begin(), millis.end());
    std::printf("rounds %d  longest %.1f ms  median %.1f ms\n", rounds, millis.back(), millis[millis.size() / 2]);
    std::string const remove = "rm -rf '" + dir + "'";
    return std::system(remove.c_str()) == 0 ? 0 : 1;
}
