#pragma once

#include "core/NBString.h"
#include "core/OwningProcess.h"
#include "logging/VerboseLevel.h"

class NBProcessMutex;

// Lets one process wake another through a System V semaphore keyed by a file
// in the temporary directory. Signals count: one given before anybody waits
// is not lost. The object that created the semaphore removes it when it goes,
// in the process that created it only: a forked child's copy signals and
// waits on the same semaphore but leaves it to the parent.
class NBProcessCondition {
public:
    // Results of waitForCondition.
    enum WaitResult {
        WAIT_FAILED = 0,
        WAIT_SIGNALLED = 1,
        WAIT_REMOVED = 3,
        WAIT_INVALID = 4
    };

    // The key file is the temporary directory followed by name. When the file,
    // the key or the semaphore cannot be had, the failure is reported and the
    // object holds no semaphore (isValid false). The int is not used.
    explicit NBProcessCondition(NBString const& name, int unused = 0);
    // Not supported: reported, and the copy owns no semaphore.
    NBProcessCondition(NBProcessCondition const& other);
    NBProcessCondition& operator=(NBProcessCondition const&) = delete;
    virtual ~NBProcessCondition();

    // Adds 1 to the semaphore; false (reported) without a semaphore or when
    // the semaphore is gone.
    bool signalCondition();
    // Releases mutex for the time of the wait, takes it again before
    // returning. One WaitResult.
    int waitForCondition(NBProcessMutex& mutex);
    // Removes the semaphore when this object created it, in this process,
    // and still holds it.
    void cleanup();

    bool isValid() const { return m_semId != -1; }
    // False in a forked child, whose copy does not own the semaphore.
    bool isCreator() const { return m_creator && m_owner.isCurrent(); }
    NBString const& getName() const { return m_name; }

    // Removes the semaphore keyed by the file at path (full path).
    static bool removeSemaphore(NBString const& path);

    static void enableLogging(orx::util::VerboseLevel_ level, NBString const& fileName);
    static void enableLogging(orx::util::VerboseLevel_ level);

    static NBString s_logFilename;
    static orx::util::VerboseLevel_ s_logLevel;

private:
    int m_semId;
    bool m_creator;
    [[maybe_unused]] int m_poolIndex;
    NBString m_name;
    // The process whose object created the semaphore.
    orx::util::OwningProcess m_owner;
};
