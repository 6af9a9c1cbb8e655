// Holds a thread inside an operation: the first allocation the armed thread
// makes waits until the gate opens. An operation that allocates under its
// lock is then held with the lock taken, for as long as a test needs.
#pragma once

namespace forktest {

class AllocationGate {
public:
    AllocationGate() = default;
    // Opens the gate, so a thread held there goes on.
    ~AllocationGate();
    AllocationGate(AllocationGate const&) = delete;
    AllocationGate& operator=(AllocationGate const&) = delete;

    // The calling thread's next allocation waits at this gate.
    void arm();
    // True once the armed thread waits at the gate; false after the patience.
    bool waitUntilHeld();
    void open();

    // Called by the allocation functions.
    static void pass();

private:
    bool m_held = false;
    bool m_open = false;
};

}  // namespace forktest
