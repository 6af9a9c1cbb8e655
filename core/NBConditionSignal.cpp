/*
 * Waits on any IMutex with one pthread condition plus an inner mutex, which each signal and wait
 * holds around the pthread call. Every call first lets the condition take itself over in a forked
 * child. Each result is mapped to the class's three codes. A timed wait turns milliseconds into an
 * absolute wall-clock deadline, and a TimeSpan beyond the int range becomes repeated timed waits.
 */
#include "core/NBConditionSignal.h"

#include <cerrno>

#include "core/NBAutoLock.h"
#include "core/TimeSpan.h"

namespace {

int const kMillisPerSecond = 1000;
long const kNanosPerMilli = 1000000;
long const kNanosPerMicro = 1000;
long const kNanosPerSecond = 1000000000;

int mapWaitResult(int rc) {
    if (rc == 0) {
        return NBConditionSignal::WAIT_SIGNALLED;
    }
    // ETIME is taken as a timeout beside ETIMEDOUT; any other nonzero code is a failure.
    if (rc == ETIMEDOUT || rc == ETIME) {
        return NBConditionSignal::WAIT_TIMEDOUT;
    }
    return NBConditionSignal::WAIT_FAILED;
}

// The inner mutex is taken before the caller's is let go (see the header).
template <class Wait>
int waitHandingOver(NBThreadOnlyMutex& inner, IMutex& mutex, Wait wait) {
    inner.lockMutex();
    mutex.unlockMutex();
    int const rc = wait(inner.getCS());
    // The inner mutex is let go before the caller's is taken back. A signaller that holds the
    // caller's mutex while it signals would otherwise block on the inner one while this waiter
    // blocks on the caller's.
    inner.unlockMutex();
    mutex.lockMutex();
    return mapWaitResult(rc);
}

}  // namespace

NBConditionSignal::NBConditionSignal() : m_inner(true) {
    pthread_cond_init(&m_cond, nullptr);
}

NBConditionSignal::~NBConditionSignal() {
    pthread_cond_destroy(&m_cond);
}

// The inner mutex takes itself over.
void NBConditionSignal::takeOver() {
    // The lambda re-creates the condition only when m_owner finds a takeover due.
    m_owner.takeOver([this] { pthread_cond_init(&m_cond, nullptr); });
}

void NBConditionSignal::signalCondition() {
    takeOver();
    NBAutoLock lock(m_inner);
    pthread_cond_signal(&m_cond);
}

void NBConditionSignal::broadcastCondition() {
    takeOver();
    NBAutoLock lock(m_inner);
    pthread_cond_broadcast(&m_cond);
}

timespec NBConditionSignal::deadlineAfter(timeval const& now, int ms) {
    if (ms < 0) {
        ms = 0;
    }
    timespec deadline;
    deadline.tv_sec = now.tv_sec + ms / kMillisPerSecond;
    // With now at 11 s 999000 us and 1500 ms, tv_sec is first 12. Nanos is 999000000 + 500000000 =
    // 1499000000, which carries one second and gives 13 s and 499000000 ns.
    long nanos = static_cast<long>(now.tv_usec) * kNanosPerMicro + static_cast<long>(ms % kMillisPerSecond) * kNanosPerMilli;
    deadline.tv_sec += nanos / kNanosPerSecond;
    deadline.tv_nsec = nanos % kNanosPerSecond;
    return deadline;
}

int NBConditionSignal::waitForCondition(IMutex& mutex) {
    takeOver();
    return waitHandingOver(m_inner, mutex, [this](pthread_mutex_t* inner) { return pthread_cond_wait(&m_cond, inner); });
}

int NBConditionSignal::waitForCondition(IMutex& mutex, int ms) {
    takeOver();
    timeval now;
    gettimeofday(&now, nullptr);
    timespec const deadline = deadlineAfter(now, ms);
    return waitHandingOver(m_inner, mutex, [this, &deadline](pthread_mutex_t* inner) {
        return pthread_cond_timedwait(&m_cond, inner, &deadline);
    });
}

// Spans beyond the int range of milliseconds (about 24.8 days) are waited in
// steps of at most that much, until the whole span has passed.
int NBConditionSignal::waitForCondition(IMutex& mutex, orx::util::TimeSpan const& span) {
    // A hundred-nanosecond unit is 1/10000 of a millisecond; a negative span waits 0 ms.
    int64_t const total = span.asHectonanos() / 10000;
    if (total <= INT_MAX) {
        return waitForCondition(mutex, static_cast<int>(std::max<int64_t>(total, 0)));
    }
    auto const start = std::chrono::steady_clock::now();
    int64_t waited = 0;
    for (;;) {
        int const result = waitForCondition(mutex, static_cast<int>(std::min<int64_t>(total - waited, INT_MAX)));
        if (result != WAIT_TIMEDOUT) {
            return result;
        }
        // The elapsed time is read from the steady clock, not summed from the steps asked for, so
        // an early timeout leads to another step rather than an early return.
        waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (waited >= total) {
            return WAIT_TIMEDOUT;
        }
    }
}
