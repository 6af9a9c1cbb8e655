// Which sanitizer the test binary is built with, for the cases one of them
// cannot run.
#pragma once

namespace testsupport {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Why a forked child of a process with several threads cannot start a
// thread of its own in this build, or null when it can. ThreadSanitizer ends
// such a child; AddressSanitizer's allocator keeps the locks its parent's
// threads held at the fork, and the child's new thread may wait for one of
// them for good. Neither is a fault of the code under test.
inline constexpr char const* kNoThreadInForkedChild =
    kThreadSanitizer ? "ThreadSanitizer ends a child of several threads that starts a thread"
    : kAddressSanitizer
        ? "AddressSanitizer's allocator may keep a lock of its parent's threads, which a new thread of the child waits for"
        : nullptr;

}  // namespace testsupport
