/*
 * Checks the reference count that NBObject keeps and NBPtr drives, and ActiveObject, which runs
 * activate on the first use and deactivate on the last release while its mutex is held. Traced
 * logs each _use, _release and its own deletion in a shared journal, so the order of count changes
 * can be compared. Plain reports its deletion through a flag. CountingMutex counts locks and
 * nesting depth, so the hooks can check that they run under the guard.
 */
#include "core/ActiveObject.h"
#include "core/IMutex.h"
#include "core/NBObject.h"
#include "core/NBString.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Records every count change and its own deletion in a shared journal.
class Traced : public NBObject {
public:
    Traced(std::string name, std::vector<std::string>& journal) : m_name(std::move(name)), m_journal(journal) {}
    ~Traced() override { m_journal.push_back("delete " + m_name); }

    int _use() override {
        m_journal.push_back("use " + m_name);
        // The journal entry comes first, then the base call does the real count change.
        return NBObject::_use();
    }
    int _release() override {
        m_journal.push_back("release " + m_name);
        return NBObject::_release();
    }

private:
    std::string m_name;
    // The journal is held by reference and written in the destructor, so it must outlive the
    // object.
    std::vector<std::string>& m_journal;
};

class Plain : public NBObject {
public:
    explicit Plain(bool* deleted = nullptr) : m_deleted(deleted) {}
    // NBObject's copy constructor starts the copy without references. The deletion flag is not
    // carried over, so destroying the copy does not mark the original.
    Plain(Plain const& other) : NBObject(other), m_deleted(nullptr) {}
    ~Plain() override {
        if (m_deleted) {
            *m_deleted = true;
        }
    }

private:
    bool* m_deleted;
};

using PlainPtr = NBPtr<Plain>;

}  // namespace

TEST(NBPtr, HoldsOneReferenceAndDeletesTheLastOne) {
    bool deleted = false;
    Plain* object = new Plain(&deleted);
    // A new object starts at 0, and only an NBPtr taking it raises the count.
    EXPECT_EQ(object->_get(), 0);
    {
        PlainPtr first(object);
        EXPECT_EQ(object->_get(), 1);
        {
            PlainPtr second(first);
            PlainPtr third;
            third = second;
            EXPECT_EQ(object->_get(), 3);
            EXPECT_EQ(third.Ptr(), object);
        }
        EXPECT_EQ(object->_get(), 1);
        EXPECT_FALSE(deleted);
    }
    // Leaving the last scope takes the count from 1 to 0, which deletes the object.
    EXPECT_TRUE(deleted);
}

TEST(NBPtr, ReassigningTheSamePointeeChangesNothing) {
    std::vector<std::string> journal;
    NBPtr<Traced> held(new Traced("a", journal));
    journal.clear();
    // Assigning the pointee already held, by pointer or through self-assignment, touches no count.
    // A release before the use would take the count to 0 and delete the object.
    held.assign(held.Ptr());
    held = held;
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(held->_get(), 1);
}

TEST(NBPtr, NewPointeeGainsItsReferenceBeforeTheOldIsReleased) {
    std::vector<std::string> journal;
    NBPtr<Traced> held(new Traced("a", journal));
    held.assign(new Traced("b", journal));
    held = NBPtr<Traced>();
    // b gains its reference before a is released. a is deleted once its count reaches 0, and
    // assigning the empty handle then releases and deletes b.
    std::vector<std::string> const expected = {"use a", "use b", "release a", "delete a", "release b", "delete b"};
    EXPECT_EQ(journal, expected);
}

TEST(NBPtr, NullPointerIsFalseAndIgnored) {
    PlainPtr empty;
    EXPECT_FALSE(empty);
    // The static use and release return 0 for a null pointer.
    EXPECT_EQ(PlainPtr::use(nullptr), 0);
    EXPECT_EQ(PlainPtr::release(nullptr), 0);
    empty = PlainPtr(new Plain());
    EXPECT_TRUE(empty);
}

TEST(NBPtr, CopiesMayLiveAndDieInSeveralThreads) {
    bool deleted = false;
    PlainPtr shared(new Plain(&deleted));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads each copy and drop the handle 20000 times. Each copy takes one reference
        // and returns it, so the count must end at 1 with the object alive.
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                PlainPtr copy(shared);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(shared->_get(), 1);
    EXPECT_FALSE(deleted);
}

TEST(NBObject, CopyStartsWithoutReferences) {
    PlainPtr held(new Plain());
    // The count is raised to 2 by hand, and the copy must not inherit it. The matching _release
    // brings it back to 1 before held deletes the object.
    held->_use();
    Plain copy(*held);
    EXPECT_EQ(held->_get(), 2);
    EXPECT_EQ(copy._get(), 0);
    held->_release();
}

TEST(NBObject, ReleaseAtZeroDeletesTheObject) {
    bool deleted = false;
    Plain* object = new Plain(&deleted);
    // _release at a count of 0 returns 0 and deletes the object, so object must not be used
    // afterwards.
    EXPECT_EQ(object->_release(), 0);
    EXPECT_TRUE(deleted);
}

TEST(NBObject, HashCodeIsTheAddress) {
    Plain object;
    // hashCode is the object's address as an integer.
    EXPECT_EQ(object.hashCode(), reinterpret_cast<std::uintptr_t>(&object));
}

TEST(NBObject, LogMessageWarnsThatASubclassShouldOverrideIt) {
    Plain object;
    testing::internal::CaptureStderr();
    // The base logMessage only writes a warning to stderr and returns true.
    bool const result = object.logMessage(NBString(L"hello world"));
    std::fflush(stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning:  NBObject::logMessage called (should be overridden in subclass): hello world\n");
    EXPECT_TRUE(result);
}

namespace {

// Counts lock and unlock calls and tracks the nesting depth without any real locking, so a depth
// of 1 means the guard is held exactly once.
class CountingMutex : public IMutex {
public:
    bool lockMutex() override {
        ++locks;
        ++depth;
        return true;
    }
    bool unlockMutex() override {
        ++unlocks;
        --depth;
        return true;
    }
    void SetSpinCount(int) override {}

    int locks = 0;
    int unlocks = 0;
    int depth = 0;
};

class Activity : public ActiveObject {
public:
    explicit Activity(CountingMutex* guard) : ActiveObject(guard), m_guard(guard) {}

    void activate() override {
        ++activations;
        // heldDuringHooks stays true only if the guard was held exactly once during every hook
        // call. With no guard the check passes.
        heldDuringHooks = heldDuringHooks && (!m_guard || m_guard->depth == 1);
    }
    void deactivate() override {
        ++deactivations;
        heldDuringHooks = heldDuringHooks && (!m_guard || m_guard->depth == 1);
    }

    int activations = 0;
    int deactivations = 0;
    bool heldDuringHooks = true;

private:
    CountingMutex* m_guard;
};

}  // namespace

TEST(ActiveObject, HooksRunOnFirstUseAndLastReleaseUnderTheGuard) {
    CountingMutex guard;
    Activity activity(&guard);
    EXPECT_FALSE(activity.isActive());
    activity.useActive();
    activity.useActive();
    EXPECT_TRUE(activity.isActive());
    activity.releaseActive();
    EXPECT_TRUE(activity.isActive());
    activity.releaseActive();
    EXPECT_FALSE(activity.isActive());

    EXPECT_EQ(activity.activations, 1);
    EXPECT_EQ(activity.deactivations, 1);
    EXPECT_TRUE(activity.heldDuringHooks);
    // The two useActive, two releaseActive and four isActive calls give eight locks in all, each
    // matched by an unlock.
    EXPECT_EQ(guard.locks, 8);
    EXPECT_EQ(guard.unlocks, 8);
}

TEST(ActiveObject, NullGuardIsReportedAndThenWorksWithoutLocking) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Activity activity(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    // The ActiveObject constructor reports a null guard through the assert path. After that, use
    // and release still run both hooks without locking.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Assert failed in util/NBObject line 70");
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Assert failed in util/NBObject line 70: ", 0), 0u);

    activity.useActive();
    EXPECT_TRUE(activity.isActive());
    activity.releaseActive();
    EXPECT_FALSE(activity.isActive());
    EXPECT_EQ(activity.activations, 1);
    EXPECT_EQ(activity.deactivations, 1);
}
