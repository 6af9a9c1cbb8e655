#pragma once

// The last write at a normal exit: a program that calls exit, or returns
// from main, without stopping its server-log writers still finds in its
// files every line it logged before.

class KRSLogger;

class KRSLoggerExitWrite {
public:
    // Most seconds a normal exit waits for every enrolled writer to write
    // what was queued and leave; a writer stuck on its files does not keep
    // the process from ending.
    static constexpr int kExitWaitSeconds = 10;

    // From start(): the exit stops the logger's writer, which writes what
    // was queued first (KRSLogger::stopBy). The first call arranges the exit.
    static void enroll(KRSLogger& logger);
    // From stop(): nothing is left for the exit to do.
    static void withdraw(KRSLogger& logger);

private:
    // The exit handler.
    static void writeAll();
};
