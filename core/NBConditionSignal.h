#pragma once

#include <pthread.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include <boost/noncopyable.hpp>

#include "core/ORXThreadUtils.h"
#include "core/OwningProcess.h"

class IMutex;

namespace orx {
namespace util {
class TimeSpan;
}
}  // namespace orx

// A condition that waits together with any IMutex. The caller's mutex guards
// the state waited for; the inner mutex only guards the hand-over between a
// waiter and a signaller: the waiter takes it before it lets go of the
// caller's mutex, so a signal given after a state change cannot slip in
// between and get lost.
//
// A forked child takes the condition over at its first use (the fork rule,
// core/OwningProcess.h): the parent's waiters are not in the child, and a
// signaller of the parent may have held the inner mutex at the fork, so the
// child makes both afresh.
//
// Wait results: 1 woken (signalled or spuriously), 2 timed out, 0 other failure.
// The caller holds its mutex when it calls a wait and again when the wait
// returns, whatever the result. The wait releases the caller's mutex once: a
// recursive mutex held more than once stays held across the wait.
class NBConditionSignal : private boost::noncopyable {
public:
    enum { WAIT_FAILED = 0, WAIT_SIGNALLED = 1, WAIT_TIMEDOUT = 2 };

    NBConditionSignal();
    virtual ~NBConditionSignal();

    // Wakes at most one waiter; nothing is remembered when nobody waits.
    void signalCondition();
    // Wakes every waiter.
    void broadcastCondition();

    int waitForCondition(IMutex& mutex);
    // A negative time is taken as 0.
    int waitForCondition(IMutex& mutex, int ms);
    int waitForCondition(IMutex& mutex, orx::util::TimeSpan const& span);

    // Waits while busy() holds, until the monotonic deadline has passed.
    // Each wait takes at most what is left of the budget (capped at the
    // int range, so a budget of weeks does not wrap into a busy loop).
    template <class Busy>
    void waitWhile(IMutex& mutex, std::chrono::steady_clock::time_point deadline, Busy busy) {
        while (busy()) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                break;
            }
            waitForCondition(mutex, static_cast<int>(std::min<long long>(left, INT_MAX)));
        }
    }

    // The absolute wall-clock deadline ms milliseconds after now.
    static timespec deadlineAfter(timeval const& now, int ms);

private:
    void takeOver();

    orx::util::OwningProcess m_owner;
    pthread_cond_t m_cond;
    NBThreadOnlyMutex m_inner;
};
