/*
 * Tests the string pool behind NBString and NBMBString. Texts up to the length limit are interned
 * into shared, counted buffers; longer texts and changed copies get private buffers. Garbage
 * collection frees interned buffers no string holds, and shutdown forgets held buffers. The
 * process pool reads its limit from the environment when first made, so a static object sets it
 * before main and the fixture checks it. Each fixture test starts from a collected pool, and the
 * environment table restores what it changes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/NBStrUtil.h"
#include "core/NBStringPool.h"
#include "core/TLS.h"

namespace {

// Set before main, so the first string operation makes the pool with it.
struct InterningEnvironment {
    InterningEnvironment() {
        // ZUL_STRING_POOL wins over ORX_STRING_POOL when set (see the environment table), so it is
        // unset to let 16 apply.
        unsetenv("ZUL_STRING_POOL");
        setenv("ORX_STRING_POOL", "16", 1);
    }
} const g_environment;

NBStringPool& pool() {
    return *NBStrUtil::poolInstance();
}

long countOf(NBString const& s) {
    return pool().internCount(s.c_str());
}

class Interning : public testing::Test {
protected:
    void SetUp() override {
        NBStrUtil::poolInstance();
        // A pool made before the environment object ran would have another limit, and the tests'
        // counts would not hold.
        ASSERT_EQ(16, NBStringPool::s_maxPoolStringSize) << "pool made before the environment was set";
        // Frees buffers left unused by earlier tests so counts start exact.
        NBStrUtil::collectGarbage();
    }
};

TEST_F(Interning, TextsUpToTheLimitAreInterned) {
    NBString const one(L"a");
    // 16 wide characters sit exactly at the limit; 17 go over it and stay private.
    NBString const sixteen(std::wstring(16, L'p').c_str());
    NBString const seventeen(std::wstring(17, L'p').c_str());
    EXPECT_EQ(NBStringPool::TYPE_INTERNED, NBStringPool::type(one.c_str()));
    EXPECT_EQ(NBStringPool::TYPE_INTERNED, NBStringPool::type(sixteen.c_str()));
    EXPECT_EQ(NBStringPool::TYPE_PRIVATE, NBStringPool::type(seventeen.c_str()));
    NBMBString const narrow("narrow");
    EXPECT_EQ(NBStringPool::TYPE_INTERNED, NBStringPool::type(narrow.c_str()));
    EXPECT_TRUE(NBString().isEmpty());
    // An empty text gives the null type rather than an interned buffer.
    EXPECT_EQ(NBStringPool::TYPE_NULL, NBStringPool::type(NBString(L"").c_str()));
}

TEST_F(Interning, EqualTextsShareOneCountedBuffer) {
    wchar_t const* buffer = nullptr;
    {
        NBString const a(L"fives");
        NBString const b(L"fives");
        NBString const c(a);
        EXPECT_EQ(a.c_str(), b.c_str());
        EXPECT_EQ(a.c_str(), c.c_str());
        // a, b and the copy c each hold one count on the same buffer.
        EXPECT_EQ(3, countOf(a));
        buffer = a.c_str();
    }
    // A count of zero does not free the buffer; only garbage collection does.
    EXPECT_EQ(0, pool().internCount(buffer)) << "unused but still present";
    NBString const again(L"fives");
    EXPECT_EQ(buffer, again.c_str()) << "reused";
    EXPECT_EQ(1, countOf(again));
}

TEST_F(Interning, GarbageCollectionFreesUnusedTexts) {
    { NBString const gone(L"12345"); }
    { NBMBString const alsoGone("abc"); }
    EXPECT_EQ(8, NBStrUtil::collectGarbage());
    // A second collection right after finds nothing left to free.
    EXPECT_EQ(0, NBStrUtil::collectGarbage());
    NBString const fresh(L"12345");
    EXPECT_EQ(1, countOf(fresh));
}

TEST_F(Interning, ChangesGiveThePrivateCopy) {
    NBString const shared(L"Shared");
    NBString changed(shared);
    EXPECT_EQ(2, countOf(shared));
    // Changing the text moves changed to a private buffer and gives up its count on the shared
    // one, 2 to 1.
    changed.toLowerCase();
    EXPECT_EQ(NBStringPool::TYPE_PRIVATE, NBStringPool::type(changed.c_str()));
    EXPECT_EQ(L"shared", changed);
    EXPECT_EQ(L"Shared", shared);
    EXPECT_EQ(1, countOf(shared));

    NBString appended(shared);
    // Even appending empty text makes a private copy.
    appended += L"";
    EXPECT_EQ(NBStringPool::TYPE_PRIVATE, NBStringPool::type(appended.c_str()));
    EXPECT_EQ(1, countOf(shared));

    NBString assigned(L"other");
    // Assigning an interned string shares its buffer and adds a count.
    assigned = shared;
    EXPECT_EQ(shared.c_str(), assigned.c_str()) << "copy of an interned text shares it";
    EXPECT_EQ(2, countOf(shared));
}

TEST_F(Interning, EqualsOfTwoInternedBuffers) {
    NBString const a(L"same"), b(L"same"), c(L"diff");
    EXPECT_TRUE(a.equals(b));
    EXPECT_FALSE(a.equals(c));
    NBString privateCopy(L"same");
    privateCopy += L"";
    // equals compares text, so a private buffer equals an interned one with the same characters.
    EXPECT_TRUE(privateCopy.equals(a));
}

// Runs last in this binary: once term() has forgotten held buffers, the
// pool keeps that knowledge for the rest of the process.
TEST_F(Interning, ZZ_TermForgetsHeldBuffersWithoutConfusingThem) {
    NBString* old = new NBString(L"survivor");
    NBString const oldCopy(*old);
    wchar_t const* oldBuffer = old->c_str();
    NBStrUtil::shutdown();
    EXPECT_EQ(L"survivor", *old) << "held buffers stay valid";

    NBString const newer(L"survivor");
    // After shutdown, the same text is interned anew in a separate buffer with its own count.
    EXPECT_NE(oldBuffer, newer.c_str()) << "a later text gets a new buffer";
    EXPECT_EQ(1, countOf(newer));
    EXPECT_TRUE(newer.equals(*old)) << "two interned buffers may now hold the same text";

    delete old;
    // Releasing the forgotten buffer must not lower the count of the newer buffer with equal text.
    EXPECT_EQ(1, countOf(newer)) << "releasing the forgotten buffer leaves the newer one alone";
    NBString const another(newer);
    EXPECT_EQ(2, countOf(newer));
    EXPECT_EQ(L"survivor", oldCopy);
}

TEST(InterningThreads, ConcurrentInterningBalancesTheCounts) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Eight threads make and drop interned, appended and narrow strings. Every one is
        // destroyed by the end of its iteration.
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                NBString a(L"shared text");
                NBString b(NBString::toString(i % 50));
                NBString c(a);
                c += b;
                NBMBString d("narrow");
                (void)t;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    NBString const probe(L"shared text");
    // Only the probe itself still holds "shared text", so any unbalanced count from the threads
    // would show here.
    EXPECT_EQ(1, countOf(probe));
}

TEST(InterningThreads, PoolLocksAreCountedAndBalanced) {
    std::thread worker([] {
        NBString const a(L"counted");
        // Reads the int this thread holds in thread-specific slot 8 after making one interned
        // string. It must exist and be back at zero.
        int const* count = static_cast<int const*>(nbGetThreadSpecific(8));
        ASSERT_NE(nullptr, count) << "the bucket lock counted toward this thread";
        EXPECT_EQ(0, *count) << "and was released";
    });
    worker.join();
}

struct EnvCase {
    char const* zul;
    char const* orx;
    int limit;
};

// Each pool made here reads the environment anew; the process pool keeps its own.
TEST(InterningLimit, EnvironmentTable) {
    EnvCase const cases[] = {
        {nullptr, "16", 16}, {"-3", "16", 0}, {"4", "16", 4},       {"abc", "16", 0},
        {nullptr, nullptr, 0}, {"0", "9", 0}, {"99999999", nullptr, NBStringPool::MAX_INTERN_LIMIT},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.zul ? c.zul : "unset") + "/" + (c.orx ? c.orx : "unset"));
        c.zul ? setenv("ZUL_STRING_POOL", c.zul, 1) : unsetenv("ZUL_STRING_POOL");
        c.orx ? setenv("ORX_STRING_POOL", c.orx, 1) : unsetenv("ORX_STRING_POOL");
        {
            // Each pool reads the environment when made and sets the static limit shared by all
            // pools.
            NBStringPool local;
            EXPECT_EQ(c.limit, NBStringPool::s_maxPoolStringSize);
            if (c.limit > 0) {
                wchar_t* first = local.get(L"x", 1);
                wchar_t* second = local.get(L"x", 1);
                EXPECT_EQ(first, second);
                EXPECT_EQ(2, local.internCount(first));
                local.release(first);
                local.release(second);
                // Both releases leave the interned "x" unused, so one collection frees it.
                EXPECT_EQ(1, local.collectGarbage());
            }
        }
    }
    // Restores the environment and limit the other tests in this binary expect.
    unsetenv("ZUL_STRING_POOL");
    setenv("ORX_STRING_POOL", "16", 1);
    NBStringPool::s_maxPoolStringSize = 16;
}

}  // namespace
