/*
 * Drives CustomOrxSyncFileIo and CustomOrxSyncFileIo2 against a FakeFilePlugin and a RecordingLog.
 * The fake plug-in records every call and completes requests in one of three ways: inline, on its
 * own worker thread, or only when the test releases them. The log captures texts and catalog
 * messages. Each test sets the fake's knobs (result, status, completion, descriptors, listing)
 * before calling, then checks the returned value, what reached the plug-in and what was logged.
 * Failures fall into two groups: requests the plug-in refuses at once, and requests it completes
 * with a nonzero status. Other tests cover the limit on parked callers, directory listings
 * assembled from chunked reads, path byte conversion and a caller running in a fiber.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/NBThreadPool.h"
#include "core/ORXFiber.h"
#include "core/NBSystemPath.h"
#include "files/CustomOrxSyncFileIo.h"
#include "files/NBFileUtil.h"
#include "tests/files/plugin/FakeFilePlugin.h"
#include "tests/support/Patience.h"

namespace {

using plugintest::Completion;
using plugintest::FakeFilePlugin;
using plugintest::RecordingLog;

using testsupport::eventually;

// Builds a config whose only change is m_maxSuspended. A value of 0 lets any number of callers
// park, as NoLimitLetsAnyNumberPark shows, while 2 refuses a third waiting request.
CustomOrxSyncFileIoConfig limitOf(int maximum) {
    CustomOrxSyncFileIoConfig config;
    config.m_maxSuspended = maximum;
    return config;
}

class PluginFileIoTest : public testing::Test {
protected:
    // The fixture's io never limits parking. m_plugin and m_log are declared before m_io, so both
    // exist by the time it is built.
    PluginFileIoTest() : m_io(&m_plugin, &m_log, limitOf(0)) {}

    // Drops the levels from the recorded log so tests can compare texts alone.
    std::vector<std::wstring> texts() const {
        std::vector<std::wstring> out;
        for (auto const& t : m_log.texts()) {
            out.push_back(t.text);
        }
        return out;
    }

    // One request that must return -1, paired with the exact text it must log.
    struct FailingCall {
        std::function<int()> call;
        std::wstring text;  // empty: the operation logs nothing
    };

    // Each call returns -1 and logs its text, alone and as an error.
    void expectEachFails(std::vector<FailingCall> const& cases) {
        // The log is cleared for each case, so each case sees only its own entries. A nonempty
        // text must be the single entry and must be at level 3; an empty text requires that
        // nothing was logged.
        for (FailingCall const& c : cases) {
            m_log.clear();
            EXPECT_EQ(-1, c.call()) << std::string(c.text.begin(), c.text.end());
            auto const logged = m_log.texts();
            if (c.text.empty()) {
                EXPECT_TRUE(logged.empty());
            } else {
                ASSERT_EQ(1u, logged.size());
                EXPECT_EQ(c.text, logged[0].text);
                EXPECT_EQ(3, logged[0].level);
            }
        }
    }

    FakeFilePlugin m_plugin;
    RecordingLog m_log;
    CustomOrxSyncFileIo m_io;
};

// Runs every operation twice: once with inline completion and once with completion from the fake's
// worker thread. Results written into the request (descriptor, stat record, length) must reach the
// caller either way.
TEST_F(PluginFileIoTest, SuccessfulRequestsCarryTheirResultsBack) {
    for (Completion completion : {Completion::INLINE, Completion::THREAD}) {
        m_plugin.completion = completion;
        struct stat64 st;
        EXPECT_EQ(7, m_io.open(NBString(L"/m\u00e9dia/a.f4v"), O_RDONLY, 0644, &st));
        EXPECT_EQ(1234, st.st_size);
        EXPECT_EQ(7, m_io.open(NBString(L"/b"), O_RDONLY, 0, nullptr));
        char buffer[16];
        // 1LL << 33 needs more than 32 bits, so calls[2].offset checks that the offset arrives as
        // a full 64-bit value.
        EXPECT_EQ(16, m_io.read(7, 1LL << 33, buffer, 16));
        EXPECT_EQ(5, m_io.write(7, 3, "abcde", 5));
        EXPECT_EQ(0, m_io.fstat(7, &st, IOrxFileIo::MODE_NOT_DIR));
        EXPECT_EQ(77, st.st_size);
        EXPECT_EQ(0, m_io.stat(NBString(L"/b"), &st, IOrxFileIo::MODE_ANY));
        EXPECT_EQ(99, st.st_size);
        EXPECT_EQ(0, m_io.createDir(NBString(L"/d")));
        EXPECT_EQ(0, m_io.remove(NBString(L"/b"), IOrxFileAdaptor::REMOVE_DIR, true));
        EXPECT_EQ(0, m_io.close(7, true));
        // Closing with false passes no request context (calls[9].hasContext is false). The plug-in
        // never completes such a request, and the call returns the plug-in's immediate answer.
        EXPECT_EQ(0, m_io.close(7, false));
        EXPECT_EQ(0, m_io.remove(NBString(L"/b"), IOrxFileAdaptor::REMOVE_FILE, false));
    }
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(0, m_io.getSuspendedCount());

    // Indices follow the first pass: 0 and 1 are the opens, 2 the read, 3 the write, 4 fstat, 5
    // stat, 6 createDir, 7 remove, 8 and 9 the closes, and 10 the non-waiting remove.
    std::vector<plugintest::Call> const calls = m_plugin.calls();
    ASSERT_GE(calls.size(), 13u);
    EXPECT_EQ("/m\xc3\xa9" "dia/a.f4v", calls[0].path);
    // An open with a stat record hands the plug-in a 5-word block that is all zero on arrival. An
    // open with nullptr passes no block and 0 words.
    EXPECT_TRUE(calls[0].hasBlock && calls[0].blockZero);
    EXPECT_EQ(5, calls[0].blockWords);
    EXPECT_FALSE(calls[1].hasBlock);
    EXPECT_EQ(0, calls[1].blockWords);
    EXPECT_EQ(1LL << 33, calls[2].offset);
    EXPECT_EQ(5, calls[4].blockWords);
    EXPECT_EQ(5, calls[5].blockWords);
    // The fake stores the remove flags in length, so 1 here is how REMOVE_DIR arrives.
    EXPECT_EQ(1u, calls[7].length);  // REMOVE_DIR
    EXPECT_TRUE(calls[8].hasContext);
    EXPECT_FALSE(calls[9].hasContext);
    EXPECT_FALSE(calls[10].hasContext);
}

// A plug-in is built with ten slots in its adaptor interface, the last two
// never called; the version-2 operations come after them.
TEST(PluginAdaptorLayout, TrailingSlotsAreNeverCalled) {
    FakeFilePlugin plugin;
    plugin.completion = Completion::INLINE;
    RecordingLog log;
    // Version 0x20000 sends rename and truncate through the plug-in. The recorded op names must
    // match the calls in order, so neither reserved slot is ever invoked.
    CustomOrxSyncFileIo2 io(&plugin, &log, limitOf(0), 0x20000);
    struct stat64 st;
    char buffer[4];
    io.open(NBString(L"/a"), O_RDONLY, 0, &st);
    io.stat(NBString(L"/a"), &st, IOrxFileIo::MODE_ANY);
    io.fstat(7, &st, IOrxFileIo::MODE_ANY);
    io.read(7, 0, buffer, sizeof buffer);
    io.write(7, 0, buffer, sizeof buffer);
    io.createDir(NBString(L"/d"));
    io.rename(NBString(L"/a"), NBString(L"/b"));
    io.truncate(7, 1);
    io.remove(NBString(L"/a"), IOrxFileAdaptor::REMOVE_FILE, true);
    io.close(7, true);
    std::vector<std::string> ops;
    for (plugintest::Call const& call : plugin.calls()) {
        ops.push_back(call.op);
    }
    EXPECT_EQ((std::vector<std::string>{"open", "stat", "fstat", "read", "write", "createDir", "rename", "truncate",
                                        "remove", "close"}),
              ops);
}

// With result -1 the fake refuses every request before completing it. No caller waits, and the
// suspended count stays 0. stat and both closes fail without logging.
TEST_F(PluginFileIoTest, RefusedRequestsAreLoggedAndNeverParked) {
    m_plugin.result = -1;
    char buffer[8];
    struct stat64 st;
    std::vector<FailingCall> const cases = {
        {[&] { return m_io.open(NBString(L"/x"), 2, 420, &st); }, L"OPEN failed file=/x, flags=2, mode=420"},
        {[&] { return m_io.read(3, 4096, buffer, 8); }, L"READ failed fd=3, len=8, uOffset=4096"},
        {[&] { return m_io.write(3, 10, buffer, 8); }, L"WRITE failed fd=3, len=8, uOffset=10"},
        {[&] { return m_io.fstat(3, &st, IOrxFileIo::MODE_ANY); }, L"FSTAT failed fd=3"},
        {[&] { return m_io.stat(NBString(L"/x"), &st, IOrxFileIo::MODE_ANY); }, L""},
        {[&] { return m_io.close(3, true); }, L""},
        {[&] { return m_io.close(3, false); }, L""},
        {[&] { return m_io.remove(NBString(L"/x"), IOrxFileAdaptor::REMOVE_FILE, true); }, L"REMOVE error file=/x"},
        {[&] { return m_io.remove(NBString(L"/x"), IOrxFileAdaptor::REMOVE_FILE, false); }, L"REMOVE error file=/x"},
        {[&] { return m_io.createDir(NBString(L"/x")); }, L"CREATEDIR failed file=/x"},
    };
    expectEachFails(cases);
    EXPECT_EQ(0, m_io.getSuspendedCount());
}

// With status 5 each request is completed but marked failed, and the logged text gains ", err=5".
// A waiting close now logs, unlike a refused one, while stat still logs nothing.
TEST_F(PluginFileIoTest, FailedCompletionsAreLoggedWithTheStatus) {
    m_plugin.status = 5;
    char buffer[8];
    struct stat64 st;
    std::vector<FailingCall> const cases = {
        {[&] { return m_io.open(NBString(L"/x"), 0, 0, nullptr); }, L"OPEN failed file=/x, flags=0, mode=0, err=5"},
        {[&] { return m_io.read(3, 1, buffer, 8); }, L"READ failed fd=3, len=8, uOffset=1, err=5"},
        {[&] { return m_io.write(3, 1, buffer, 8); }, L"WRITE failed fd=3, len=8, uOffset=1, err=5"},
        {[&] { return m_io.fstat(3, &st, IOrxFileIo::MODE_ANY); }, L"FSTAT failed fd=3, err=5"},
        {[&] { return m_io.stat(NBString(L"/x"), &st, IOrxFileIo::MODE_ANY); }, L""},
        {[&] { return m_io.close(3, true); }, L"CLOSE failed fd=3, err=5"},
        {[&] { return m_io.remove(NBString(L"/x"), IOrxFileAdaptor::REMOVE_FILE, true); }, L"REMOVE error file=/x, err=5"},
        {[&] { return m_io.createDir(NBString(L"/x")); }, L"CREATEDIR failed file=/x, err=5"},
    };
    expectEachFails(cases);
}

// readLength makes the fake report a count other than the one asked for. For an 8-byte request, 10
// is cut to 8 and warned at level 2 (req=8 rec=10), while 4 is returned unchanged without a
// warning. Read and write both use it, which gives the two warnings.
TEST_F(PluginFileIoTest, OverlongCountIsWarnedAndCutToTheBuffer) {
    char buffer[8];
    m_plugin.readLength = 10;
    EXPECT_EQ(8, m_io.read(3, 0, buffer, 8));
    EXPECT_EQ(8, m_io.write(3, 0, buffer, 8));
    m_plugin.readLength = 4;
    EXPECT_EQ(4, m_io.read(3, 0, buffer, 8));
    EXPECT_EQ(4, m_io.write(3, 0, buffer, 8));
    auto const logged = m_log.texts();
    ASSERT_EQ(2u, logged.size());
    EXPECT_EQ(L"READ warning fd=3, req=8 rec=10 uOffset=0", logged[0].text);
    EXPECT_EQ(L"WRITE warning fd=3, req=8 rec=10 uOffset=0", logged[1].text);
    EXPECT_EQ(2, logged[0].level);
}

// 0xFFFFFFF0 and 0x80000000 both exceed INT_MAX, so the length sent to the plug-in is cut to
// INT_MAX and the returned int stays positive. The fake echoes the length it got, so nothing is
// warned.
TEST_F(PluginFileIoTest, HugeLengthIsCutSoTheCountStaysPositive) {
    char buffer[1];
    EXPECT_EQ(INT_MAX, m_io.read(3, 0, buffer, 0xFFFFFFF0u));
    EXPECT_EQ(INT_MAX, m_io.write(3, 0, buffer, 0x80000000u));
    EXPECT_EQ(static_cast<unsigned>(INT_MAX), m_plugin.calls()[0].length);
    EXPECT_TRUE(texts().empty());
}

// A completed open that sets a negative descriptor passes it to the caller unchanged, with a
// level-2 warning that carries it as err.
TEST_F(PluginFileIoTest, NegativeDescriptorFromACompletedOpenIsReturnedAndWarned) {
    m_plugin.openFd = -4;
    EXPECT_EQ(-4, m_io.open(NBString(L"/x"), 1, 2, nullptr));
    auto const logged = m_log.texts();
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ(L"OPEN warning file=/x, flags=1, mode=2 err=-4", logged[0].text);
    EXPECT_EQ(2, logged[0].level);
}

// MODE_DIR needs a directory, MODE_NOT_DIR needs a non-directory, and MODE_ANY accepts both. Each
// mismatch fails with -1 and logs st_mode in hex; 41ed is the fake's S_IFDIR | 0755 (0x4000 |
// 0x1ed).
TEST_F(PluginFileIoTest, KindCheckOfStatAndFstat) {
    struct stat64 st;
    m_plugin.dirs = {"/dir"};
    EXPECT_EQ(0, m_io.stat(NBString(L"/dir"), &st, IOrxFileIo::MODE_DIR));
    EXPECT_EQ(-1, m_io.stat(NBString(L"/dir"), &st, IOrxFileIo::MODE_NOT_DIR));
    EXPECT_EQ(-1, m_io.stat(NBString(L"/file"), &st, IOrxFileIo::MODE_DIR));
    EXPECT_EQ(-1, m_io.fstat(m_plugin.openFd, &st, IOrxFileIo::MODE_DIR));
    EXPECT_EQ(0, m_io.fstat(m_plugin.dirFd, &st, IOrxFileIo::MODE_ANY));
    auto const logged = texts();
    ASSERT_EQ(3u, logged.size());
    EXPECT_EQ(L"Incorrect st_mode in STAT returned: st_mode=41ed fname=/dir", logged[0]);
    EXPECT_EQ(L"Incorrect st_mode in STAT returned: st_mode=81a4 fname=/file", logged[1]);
    EXPECT_EQ(L"Incorrect st_mode in FSTAT returned: st_mode=81a4 fhandle=7", logged[2]);
}

// A null buffer or stat record fails an assertion that prints "Assert failed" to stdout, returns
// -1 and makes no plug-in call.
TEST_F(PluginFileIoTest, MissingBufferOrRecordNeverReachesThePlugin) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, m_io.read(3, 0, nullptr, 8));
    EXPECT_EQ(-1, m_io.write(3, 0, nullptr, 8));
    EXPECT_EQ(-1, m_io.stat(NBString(L"/x"), nullptr, IOrxFileIo::MODE_ANY));
    EXPECT_EQ(-1, m_io.fstat(3, nullptr, IOrxFileIo::MODE_ANY));
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Assert failed"));
    EXPECT_TRUE(m_plugin.calls().empty());
}

// Two readers park on held requests and fill the limit of 2. Any further waiting request is
// refused before the plug-in sees it.
TEST(PluginFileIoLimit, RequestOverTheLimitIsRefusedBeforeThePluginSeesIt) {
    FakeFilePlugin plugin;
    RecordingLog log;
    CustomOrxSyncFileIo io(&plugin, &log, limitOf(2));
    plugin.completion = Completion::HOLD;
    std::vector<std::thread> parked;
    std::atomic<int> done{0};
    for (int i = 0; i < 2; ++i) {
        parked.emplace_back([&] {
            char buffer[4];
            EXPECT_EQ(4, io.read(1, 0, buffer, 4));
            ++done;
        });
    }
    // Waits until the fake holds both readers' requests, so both callers are counted as parked.
    ASSERT_TRUE(eventually([&] { return plugin.heldCount() == 2; }));
    char buffer[4];
    EXPECT_EQ(-1, io.read(1, 0, buffer, 4));
    EXPECT_EQ(-1, io.close(1, true));
    EXPECT_EQ(-1, io.remove(NBString(L"/x"), IOrxFileAdaptor::REMOVE_FILE, true));
    // Not waiting means not parking: the limit does not apply.
    EXPECT_EQ(0, io.close(1, false));
    // Only the two parked reads and the non-waiting close reached the plug-in; the three refused
    // calls did not.
    EXPECT_EQ(3u, plugin.calls().size());
    // Each refusal logs one catalog message at level 2 whose argument is the limit, 2, and logs no
    // text.
    auto const catalogs = log.catalogs();
    ASSERT_EQ(3u, catalogs.size());
    for (auto const& c : catalogs) {
        EXPECT_EQ(263, c.facility);
        EXPECT_EQ(1406, c.id);
        EXPECT_EQ(L"2", c.argument);
        EXPECT_EQ(2, c.level);
    }
    EXPECT_TRUE(log.texts().empty());
    EXPECT_EQ(0, done.load());
    // Releasing completes both held reads, so the readers get 4 and the suspended count returns to
    // 0.
    plugin.releaseHeld();
    for (std::thread& thread : parked) {
        thread.join();
    }
    EXPECT_EQ(2, done.load());
    EXPECT_EQ(0, io.getSuspendedCount());
    // Places are given back: the next request parks again.
    plugin.completion = Completion::THREAD;
    EXPECT_EQ(4, io.read(1, 0, buffer, 4));
}

// With limit 0, six createDir callers all park at once and none is refused, so no catalog message
// is logged.
TEST(PluginFileIoLimit, NoLimitLetsAnyNumberPark) {
    FakeFilePlugin plugin;
    RecordingLog log;
    CustomOrxSyncFileIo io(&plugin, &log, limitOf(0));
    plugin.completion = Completion::HOLD;
    std::vector<std::thread> parked;
    for (int i = 0; i < 6; ++i) {
        parked.emplace_back([&] { EXPECT_EQ(0, io.createDir(NBString(L"/d"))); });
    }
    ASSERT_TRUE(eventually([&] { return plugin.heldCount() == 6; }));
    EXPECT_EQ(6, io.getSuspendedCount());
    plugin.releaseHeld();
    for (std::thread& thread : parked) {
        thread.join();
    }
    EXPECT_TRUE(log.catalogs().empty());
}

// Both operations return -1 without logging, either on a nonzero immediate result or on a nonzero
// completion status. The fake records rename's paths joined by '>' and truncate's length.
TEST(PluginFileIoVersion2, RenameAndTruncateGoThroughTheAdaptor) {
    FakeFilePlugin plugin;
    RecordingLog log;
    CustomOrxSyncFileIo2 io(&plugin, &log, limitOf(0), 0x20000);
    EXPECT_TRUE(log.texts().empty());
    EXPECT_EQ(0, io.rename(NBString(L"/a"), NBString(L"/b")));
    EXPECT_EQ(0, io.truncate(4, 100));
    plugin.result = 1;
    EXPECT_EQ(-1, io.rename(NBString(L"/a"), NBString(L"/b")));
    EXPECT_EQ(-1, io.truncate(4, 100));
    plugin.result = 0;
    plugin.status = 3;
    EXPECT_EQ(-1, io.rename(NBString(L"/a"), NBString(L"/b")));
    EXPECT_EQ(-1, io.truncate(4, 100));
    EXPECT_TRUE(log.texts().empty());
    auto const calls = plugin.calls();
    ASSERT_EQ(6u, calls.size());
    EXPECT_EQ("/a>/b", calls[0].path);
    EXPECT_EQ(100u, calls[1].length);
    EXPECT_EQ(0, io.getSuspendedCount());
}

// Version 0x10000 logs the upgrade notice once, at construction, while the 0x20000 used elsewhere
// logs nothing.
TEST(PluginFileIoVersion2, OldVersionIsToldToUpgradeOnce) {
    FakeFilePlugin plugin;
    RecordingLog log;
    CustomOrxSyncFileIo2 io(&plugin, &log, limitOf(0), 0x10000);
    auto const logged = log.texts();
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ(L"File Plugin uses updated interface, version should be upgraded to 2 or later", logged[0].text);
    EXPECT_EQ(2, logged[0].level);
    // With no plug-in and no log, rename and createDir return -1. stdout is captured and discarded
    // around these calls.
    CustomOrxSyncFileIo2 quiet(nullptr, nullptr, limitOf(0), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, quiet.rename(NBString(L"/a"), NBString(L"/b")));
    EXPECT_EQ(-1, quiet.createDir(NBString(L"/a")));
    testing::internal::GetCapturedStdout();
}

// The version-1 adaptor performs rename and truncate on the local file system and never calls the
// plug-in.
TEST(PluginFileIoLocal, PlainAdaptorRenamesAndTruncatesLocally) {
    char pattern[] = "/tmp/procio-plugin-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    std::string const dir = pattern;
    std::ofstream(dir + "/a") << "0123456789";
    std::ofstream(dir + "/b") << "old";
    FakeFilePlugin plugin;
    CustomOrxSyncFileIo io(&plugin, nullptr, limitOf(0));
    // Renaming a onto b replaces the existing b. Renaming a again fails because a no longer
    // exists.
    EXPECT_EQ(0, io.rename(NBString((dir + "/a").c_str()), NBString((dir + "/b").c_str())));
    EXPECT_EQ(-1, io.rename(NBString((dir + "/a").c_str()), NBString((dir + "/c").c_str())));
    int const fd = ::open((dir + "/b").c_str(), O_RDWR);
    // Truncating the ten-byte file to 4 shows up in fstat; a descriptor of -1 fails.
    EXPECT_EQ(0, io.truncate(fd, 4));
    EXPECT_EQ(-1, io.truncate(-1, 4));
    struct stat st;
    ::fstat(fd, &st);
    EXPECT_EQ(4, st.st_size);
    ::close(fd);
    EXPECT_TRUE(plugin.calls().empty());
    orx::util::NBFileUtil::removeDirRecursive(NBString(dir.c_str()));
}

// Every listing reads /dir, which SetUp marks as a directory. The fake therefore answers its open
// with dirFd and serves listing from reads on that descriptor.
class PluginReadDirTest : public PluginFileIoTest {
protected:
    void SetUp() override { m_plugin.dirs = {"/dir"}; }

    // listing is the text the fake returns, and chunk caps the size of each read, so readDir must
    // join names that are split across reads. result receives readDir's return value when a
    // pointer is given.
    std::vector<std::string> list(std::string const& listing, unsigned chunk, int* result = nullptr) {
        m_plugin.listing = listing;
        m_plugin.listingChunk = chunk;
        std::vector<NBString> names;
        int const r = m_io.readDir(NBString(L"/dir"), names);
        if (result != nullptr) {
            *result = r;
        }
        std::vector<std::string> out;
        for (NBString const& name : names) {
            out.push_back(name.toMultiByte().c_str());
        }
        return out;
    }
};

// Chunk sizes of 2 and 1 split names and newlines across reads. "a\n\nb" shows that an empty line
// is skipped and a last name without a newline is kept.
TEST_F(PluginReadDirTest, ListingIsSplitIntoNamesWhateverTheReadSizes) {
    std::vector<std::string> const ab = {"a", "b"};
    int result = 99;
    EXPECT_EQ(ab, list("a\nb\n", 16384, &result));
    EXPECT_EQ(0, result);
    EXPECT_EQ(ab, list("a\nb\n", 2));
    EXPECT_EQ(ab, list("a\nb\n", 1));
    EXPECT_EQ(ab, list("a\n\nb", 3));
    // A two-byte character split by a 2-byte chunk still comes back as one name.
    EXPECT_EQ(std::vector<std::string>{"\xc3\xa9t\xc3\xa9"}, list("\xc3\xa9t\xc3\xa9\n", 2));
    // An empty listing yields no names and a result of 0.
    EXPECT_TRUE(list("", 16384, &result).empty());
    EXPECT_EQ(0, result);
    std::string const longName(20000, 'n');
    // The 20000-byte name is longer than one 16384-byte read and still comes back whole.
    EXPECT_EQ((std::vector<std::string>{longName, "z"}), list(longName + "\nz\n", 16384));
    // Each listing opened the directory with a record and closed it without waiting.
    auto const calls = m_plugin.calls();
    EXPECT_EQ("open", calls[0].op);
    EXPECT_TRUE(calls[0].hasBlock);
    EXPECT_EQ("close", calls.back().op);
    EXPECT_FALSE(calls.back().hasContext);
}

// Each failure leaves names empty. An empty path gives -1, and a path that is not a directory
// gives -1 with the STAT kind message. A negative descriptor from the open is returned as
// readDir's result.
TEST_F(PluginReadDirTest, FailuresEndTheListing) {
    std::vector<NBString> names;
    EXPECT_EQ(-1, m_io.readDir(NBString(), names));
    EXPECT_EQ(-1, m_io.readDir(NBString(L"/file"), names));
    EXPECT_EQ(L"Incorrect st_mode in STAT returned: st_mode=81a4 fname=/file", texts().back());
    m_plugin.openFd = -2;
    EXPECT_EQ(-2, m_io.readDir(NBString(L"/file"), names));
    EXPECT_TRUE(names.empty());
}

// The bytes ED B3 AD (an encoded surrogate, not UTF-8) and the byte ED are two
// names: each reaches the plug-in as its own bytes, and each listed by the
// plug-in comes back as a name that leads to it again.
TEST_F(PluginReadDirTest, NamesTravelAsTheSystemsBytes) {
    std::string const encodedSurrogate = "/\xed\xb3\xad";
    std::string const loneByte = "/\xed";
    // A version-2 adaptor is used so that rename reaches the plug-in; the listing below still goes
    // through the fixture's m_io.
    CustomOrxSyncFileIo2 io(&m_plugin, &m_log, limitOf(0), 0x20000);
    for (std::string const& name : {encodedSurrogate, loneByte}) {
        SCOPED_TRACE(testing::PrintToString(name));
        // The path is built from raw bytes, and each of the six calls must deliver exactly those
        // bytes to the plug-in.
        NBString const path = NBSystemPath::toNBString(name.c_str());
        struct stat64 st;
        size_t const before = m_plugin.calls().size();
        EXPECT_EQ(7, io.open(path, O_RDONLY, 0, &st));
        EXPECT_EQ(0, io.stat(path, &st, IOrxFileIo::MODE_ANY));
        EXPECT_EQ(0, io.createDir(path));
        EXPECT_EQ(0, io.remove(path, IOrxFileAdaptor::REMOVE_FILE, true));
        EXPECT_EQ(0, io.remove(path, IOrxFileAdaptor::REMOVE_FILE, false));
        EXPECT_EQ(0, io.rename(path, path));
        auto const calls = m_plugin.calls();
        ASSERT_EQ(before + 6, calls.size());
        // The first five calls carry the path itself; the rename's recorded path is both names
        // joined by '>'.
        for (size_t i = before; i < before + 5; ++i) {
            EXPECT_EQ(name, calls[i].path) << calls[i].op;
        }
        EXPECT_EQ(name + ">" + name, calls[before + 5].path);
    }

    m_plugin.listing = "\xed\xb3\xad\n\xed\n";
    std::vector<NBString> names;
    ASSERT_EQ(0, m_io.readDir(NBString(L"/dir"), names));
    ASSERT_EQ(2u, names.size());
    // Each listed name converts back to the bytes the plug-in listed, and opening it reaches the
    // plug-in as those same bytes.
    EXPECT_EQ("\xed\xb3\xad", NBSystemPath(names[0]).bytes());
    EXPECT_EQ("\xed", NBSystemPath(names[1]).bytes());
    EXPECT_EQ(7, io.open(NBString(L"/") + names[1], O_RDONLY, 0, nullptr));
    EXPECT_EQ(loneByte, m_plugin.calls().back().path);
    EXPECT_TRUE(texts().empty());
}

// A lone surrogate has no byte form. Each path operation therefore returns -1 with errno EILSEQ,
// and none calls the plug-in or parks.
TEST_F(PluginFileIoTest, PathWithoutByteFormNeverReachesThePlugin) {
    wchar_t const loneSurrogate[] = {L'/', 0xD800, 0};
    NBString const bad(loneSurrogate);
    CustomOrxSyncFileIo2 io(&m_plugin, &m_log, limitOf(0), 0x20000);
    struct stat64 st;
    std::vector<std::function<int()>> const calls = {
        [&] { return io.open(bad, O_RDONLY, 0, &st); },
        [&] { return io.stat(bad, &st, IOrxFileIo::MODE_ANY); },
        [&] { return io.createDir(bad); },
        [&] { return io.remove(bad, IOrxFileAdaptor::REMOVE_FILE, true); },
        [&] { return io.remove(bad, IOrxFileAdaptor::REMOVE_FILE, false); },
        [&] { return io.rename(bad, NBString(L"/b")); },
        [&] { return io.rename(NBString(L"/a"), bad); },
    };
    for (auto const& call : calls) {
        // errno is reset first, so the EILSEQ must come from this call.
        errno = 0;
        EXPECT_EQ(-1, call());
        EXPECT_EQ(EILSEQ, errno);
    }
    EXPECT_TRUE(m_plugin.calls().empty());
    EXPECT_EQ(0, io.getSuspendedCount());
}

// A fiber that waits for the plug-in gives its thread back and is resumed by
// the plug-in's thread.
TEST(PluginFileIoFiber, FiberCallerIsParkedAndResumed) {
    FakeFilePlugin plugin;
    RecordingLog log;
    // A limit of 1 leaves room for the single fiber caller to park.
    CustomOrxSyncFileIo io(&plugin, &log, limitOf(1));
    NBThreadPool fiberPool(1, 1, 0, 0, false, true);
    // -7 marks that the job has not finished; eventually polls until read's result replaces it.
    std::atomic<int> result{-7};
    std::atomic<bool> inFiber{false};
    struct Job : NBThreadPoolHandler {
        std::function<void()> body;
        void run() override { body(); }
    };
    auto* job = new Job;
    job->body = [&] {
        // Records that the job really runs inside a fiber, so the read goes through the fiber
        // parking path.
        inFiber = _ORXBaseFiber_::getCurrentFiber() != nullptr;
        char buffer[4];
        result = io.read(1, 0, buffer, 4);
    };
    ASSERT_TRUE(fiberPool.addWork(job));
    EXPECT_TRUE(eventually([&] { return result.load() != -7; }));
    EXPECT_EQ(4, result.load());
    EXPECT_TRUE(inFiber.load());
    // Stops the pool, waiting up to the shared patience time.
    fiberPool.destroy(true, testsupport::kPatienceMillis);
}

}  // namespace
