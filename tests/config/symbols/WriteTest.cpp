/*
 * Checks that a configuration tree is written back out as indented XML text with the exact
 * expected bytes, to a file or, for an empty path, to standard error. Trees come from
 * NBConfig::processString, from NBConfig::processFile or from nodes built in code, and writeToFile
 * is the call under test throughout. Several tests read the written text back and compare compact
 * forms, so a write followed by a read must give the same tree. The remaining tests cover writes
 * that must fail and report false: a missing directory, a FIFO nobody reads, a full device, a
 * file-size limit, a really full disk and a value too long once escaped. In each of these the old
 * file must keep its bytes. Other tests cover files with a second link, another owner or a
 * read-only directory, which must still take the new text.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "SymbolsTestSupport.h"
#include "tests/support/ChildWithin.h"
#include "tests/support/FullDisk.h"
#include "tests/support/OtherUser.h"

using configtest::compact;
using configtest::readAll;
using configtest::SymbolTest;
using configtest::TempDir;
using configtest::utf8;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The node is built in code with an attribute, a leaf child made by findNode with create set, and
// a closing comment. The expected text shows & escaped to &amp; in the attribute, four spaces of
// indent per level, and a blank line before the closing comment.
TEST(Write, ElementWithAttributeLeafAndClosingComment) {
    TempDir dir;
    NBConfigNodePtr root(new NBConfigNode(NBString(L"Server")));
    root->setAttribute(NBString(L"id"), NBString(L"a&b"));
    root->findNode(NBString(L"Port"), true)->setData(NBString(L"1935"));
    root->addClosingComment(NBString(L" end "));
    std::string const path = dir.path() + "/w.xml";
    ASSERT_TRUE(root->writeToFile(NBString(path.c_str())));
    EXPECT_EQ(
        "<Server id=\"a&amp;b\">\n"
        "    <Port>1935</Port>\n"
        "\n"
        "    <!-- end -->\n"
        "</Server>\n",
        readAll(path));
}

// A comment before the root stays on its own line above it, a comment inside a leaf stays inline
// after its text, and an element with children is broken over lines with one more indent level.
TEST(Write, CommentsAndLeafClosingComments) {
    TempDir dir;
    NBConfigNodePtr root = NBConfig::processString(
        NBString(L"<!--top--><r><!--first--><a>1<!--in a--></a><b><c>x</c></b></r>"));
    ASSERT_TRUE(root);
    std::string const path = dir.path() + "/c.xml";
    ASSERT_TRUE(root->writeToFile(NBString(path.c_str())));
    EXPECT_EQ(
        "<!--top-->\n"
        "<r>\n"
        "    <!--first-->\n"
        "    <a>1<!--in a--></a>\n"
        "    <b>\n"
        "        <c>x</c>\n"
        "    </b>\n"
        "</r>\n",
        readAll(path));
}

// Writing back must reproduce the input byte for byte. The writer therefore keeps the raw forms
// read from the file, and the values seen through getData and getAttribute are only what is
// checked before the write.
TEST_F(SymbolTest, RoundTripKeepsRawFormsCommentsAndCdata) {
    TempDir dir;
    NBConfig::setSymbol(NBString(L"DIR"), NBString(L"/var/log"));
    std::string const original =
        "<!-- settings -->\n"
        "<Root version=\"2\">\n"
        "    <Path>${DIR}/app</Path>\n"
        "    <Script><![CDATA[if (a < b && c]]]]><![CDATA[>d) {\n  go();\n}]]></Script>\n"
        "    <Multi note=\"line1&#10;line2&#9;tab\">x &lt; &gt; y</Multi>\n"
        "    <Unicode>\xe2\x82\xac \xf0\x9f\x98\x80</Unicode>\n"
        "    <Group name=\"g\">\n"
        "        <Item>1</Item>\n"
        "\n"
        "        <!-- last -->\n"
        "    </Group>\n"
        "</Root>\n";
    std::string const in = dir.file("in.xml", original);
    NBConfigNodePtr first = NBConfig::processFile(NBString(in.c_str()), true);
    ASSERT_TRUE(first);
    // getData(false) gives the value with ${DIR} replaced by the symbol set above.
    EXPECT_EQ(L"/var/log/app", first->findNode(NBString(L"Path"))->getData(false));
    // The two CDATA sections join into one value: the ]] that ends the first and the > that starts
    // the second make a literal ]]> inside the text.
    EXPECT_EQ(L"if (a < b && c]]>d) {\n  go();\n}", first->findNode(NBString(L"Script"))->getData(false));
    // &#10; and &#9; in the attribute are read as a newline and a tab.
    EXPECT_EQ(L"line1\nline2\ttab", first->findNode(NBString(L"Multi"))->getAttribute(NBString(L"note")));
    EXPECT_EQ(L"x < > y", first->findNode(NBString(L"Multi"))->getData(false));

    std::string const out = dir.path() + "/out.xml";
    ASSERT_TRUE(first->writeToFile(NBString(out.c_str())));
    // The ${DIR} reference, the split CDATA, the character references, the multi-byte text and the
    // blank line before the closing comment all come back as they were read.
    EXPECT_EQ(original, readAll(out));

    NBConfigNodePtr second = NBConfig::processFile(NBString(out.c_str()), true);
    // Reading the written file again gives a tree whose compact text equals the first tree's.
    EXPECT_EQ(compact(first), compact(second));
}

TEST(Write, LongTextIsWrittenWhole) {
    TempDir dir;
    NBConfigNodePtr root(new NBConfigNode(NBString(L"r")));
    std::wstring const text(100000, L'z');
    root->setData(NBString(text.c_str()));
    std::string const path = dir.path() + "/long.xml";
    ASSERT_TRUE(root->writeToFile(NBString(path.c_str())));
    EXPECT_EQ("<r>" + std::string(100000, 'z') + "</r>\n", readAll(path));
    // 100007 is the 100000 characters plus the 3 of <r> and the 4 of </r>. toString gives the
    // compact form with no trailing newline, unlike the file.
    EXPECT_EQ(100007, root->toString().length());
}

// An empty path sends the indented text to standard error and still reports success. CaptureStderr
// must start before the write for GetCapturedStderr to see the text.
TEST(Write, EmptyPathGoesToStandardError) {
    NBConfigNodePtr root = NBConfig::processString(NBString(L"<r><a>1</a></r>"));
    CaptureStderr();
    EXPECT_TRUE(root->writeToFile(NBString()));
    EXPECT_EQ("<r>\n    <a>1</a>\n</r>\n", GetCapturedStderr());
}

TEST(Write, UncreatableFileIsReported) {
    NBConfigNodePtr root = NBConfig::processString(NBString(L"<r/>"));
    // The file cannot be created inside a directory that does not exist, so writeToFile returns
    // false.
    EXPECT_FALSE(root->writeToFile(NBString(L"/nonexistent-dir/x.xml")));
}

// A FIFO under the configuration's name, read by nobody, is reported at
// once instead of holding the write-back for good.
TEST(Write, FifoIsReportedAtOnce) {
    TempDir dir;
    std::string const path = dir.path() + "/app.xml";
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    NBConfigNodePtr root = NBConfig::processString(NBString(L"<r/>"));
    // childWithin runs the write in a child process and gives no value if the child does not
    // finish within its time bound. That separates a write that blocks on the FIFO from one that
    // is refused.
    std::optional<int> const written =
        testsupport::childWithin([&] { return root->writeToFile(NBString(path.c_str())) ? 1 : 0; });
    ASSERT_TRUE(written.has_value()) << "the write-back waited for a reader";
    // 0 means writeToFile returned false for the FIFO.
    EXPECT_EQ(0, *written);
}

TEST(Write, FullDeviceIsReported) {
    NBConfigNodePtr root = NBConfig::processString(NBString(L"<r/>"));
    // /dev/full fails every write for lack of space; the test is skipped where it is absent or not
    // writable.
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    EXPECT_FALSE(root->writeToFile(NBString(L"/dev/full")));
}

TEST(Write, FullDiskLeavesTheOldFileWhole) {
    TempDir dir;
    std::string original = "<Config>\n";
    for (int i = 0; i < 200; ++i) {
        original += "    <Item>value " + std::to_string(i) + "</Item>\n";
    }
    original += "</Config>\n";
    std::string const path = dir.file("config.xml", original);
    // The original is made larger than 4096 bytes so that a rewrite capped at 4096 bytes must fail
    // partway.
    ASSERT_GT(original.size(), 4096u);
    NBConfigNodePtr root = NBConfig::processFile(NBString(path.c_str()), true);
    ASSERT_TRUE(root);
    root->findNode(NBString(L"Extra"), true)->setData(NBString(L"more"));
    // The limit is set only in a forked child, so the test process keeps its normal file-size
    // limit. The child's exit status carries the result: 1 for success, 0 for failure.
    pid_t const pid = ::fork();
    if (pid == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit bound;
        ::getrlimit(RLIMIT_FSIZE, &bound);
        // Only the soft limit is lowered, which needs no privilege.
        bound.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &bound);
        ::_exit(root->writeToFile(NBString(path.c_str())) ? 1 : 0);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    // Exit status 0 means writeToFile returned false in the child.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed write was not reported";
    // The file still holds exactly its original bytes, so no partial text replaced it.
    EXPECT_EQ(original, readAll(path));
    // Nothing is left beside it.
    std::string const listing = dir.path() + "/*.tmp";
    // ls exits nonzero when the glob matches nothing, so this checks that no .tmp file is left in
    // the directory.
    EXPECT_NE(0, std::system(("ls " + listing + " >/dev/null 2>&1").c_str()));

    // Without the limit the same tree writes in full, including the added Extra child.
    ASSERT_TRUE(root->writeToFile(NBString(path.c_str())));
    EXPECT_NE(std::string::npos, readAll(path).find("<Extra>more</Extra>"));
}

// The same on a really full disk, for a file replaced and one with a second
// name (written in place): refused, the old text whole, nothing left.
TEST(Write, ReallyFullDiskLeavesTheOldFileWhole) {
    // FullDisk gives a filesystem that fill can use up; where it cannot be mounted, the test is
    // skipped with its reason.
    testsupport::FullDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    std::string const original = "<Config><Item>old</Item></Config>\n";
    for (char const* name : {"plain.xml", "linked.xml"}) {
        std::string const path = disk / name;
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fwrite(original.data(), 1, original.size(), f);
        std::fclose(f);
    }
    // The second hard link gives linked.xml two names.
    ASSERT_EQ(0, ::link((disk / "linked.xml").c_str(), (disk / "second.xml").c_str()));
    disk.fill(4096);
    // The names are recorded after filling, so any temporary file left by a failed write shows up
    // as a difference at the end.
    std::vector<std::string> const before = disk.names();
    NBConfigNodePtr root = NBConfig::processFile(NBString((disk / "plain.xml").c_str()), true);
    ASSERT_TRUE(root);
    // 64 * 1024 characters of n make the new text far larger than the original file.
    root->findNode(NBString(L"Item"), true)->setData(NBString(std::wstring(64 * 1024, L'n').c_str()));
    for (char const* name : {"plain.xml", "linked.xml"}) {
        // Both files are written from the same tree. Each write must return false, and each file
        // must keep its original bytes.
        EXPECT_FALSE(root->writeToFile(disk.wide(name))) << name;
        EXPECT_EQ(original, readAll(disk / name)) << name;
    }
    EXPECT_EQ(before, disk.names()) << "no temporary file is left";
}

// The write-back replaces the text of the file it was read from: whatever
// its name, its other names, its owner and its directory's permissions.
TEST(Write, WriteBackReachesTheFileAndKeepsWhatItIs) {
    // canRunAsOtherUser decides whether the service-owned case can run at all and how the
    // read-only-directory case is set up.
    bool const root = testsupport::canRunAsOtherUser();
    struct Case {
        char const* label;
        std::string name;
        bool staleTemporaries;  // left by an earlier process with this one's id
        bool secondLink;
        bool ownedByService;    // a service's private file written back by root
        bool readOnlyDir;       // a writable file in a directory the writer may not write
    } const cases[] = {
        {"stale temporary names", "app.xml", true, false, false, false},
        {"name near the length limit", std::string(246, 'c') + ".xml", false, false, false, false},
        {"a second hard link", "app.xml", false, true, false, false},
        {"a service's file", "app.xml", false, false, true, false},
        {"a read-only directory", "app.xml", false, false, false, true},
    };
    for (Case const& c : cases) {
        // Without root, the file cannot be given to another user, so that case is skipped instead
        // of failing.
        if (!root && c.ownedByService) {
            std::cout << "skipped \"" << c.label << "\": needs root to make a file of another user\n";
            continue;
        }
        TempDir dir;
        // The file sits in an etc subdirectory so that directory's permissions can be changed on
        // their own.
        ASSERT_EQ(0, ::mkdir((dir.path() + "/etc").c_str(), 0755));
        std::string const path = dir.file("etc/" + c.name, "<Config><Item>old</Item></Config>\n");
        NBConfigNodePtr node = NBConfig::processFile(NBString(path.c_str()), true);
        ASSERT_TRUE(node) << c.label;
        node->findNode(NBString(L"Item"), true)->setData(NBString(L"new"));
        if (c.staleTemporaries) {
            // This creates name.<pid>-0.tmp through name.<pid>-20.tmp, 21 empty files under this
            // process's id, which the write-back must get past.
            for (int n = 0; n <= 20; ++n) {
                dir.file("etc/" + c.name + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp", "");
            }
        }
        std::string const second = dir.path() + "/etc/second.xml";
        if (c.secondLink) {
            ASSERT_EQ(0, ::link(path.c_str(), second.c_str()));
        }
        if (c.ownedByService) {
            // The file is given to the service's ids with mode 0600, which needs root.
            ASSERT_EQ(0, ::chown(path.c_str(), testsupport::kOwnerUid, testsupport::kOwnerGid));
            ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
        }
        // The lambda returns 0 on success, so it can serve directly as the status checked by
        // runAsOtherUser.
        auto const writeBack = [&] { return node->writeToFile(NBString(path.c_str())) ? 0 : 1; };
        // As root, the file is made writable by all with mode 0666 while etc stays root's 0755.
        // The write then runs as another user, who can write the file but cannot add names in its
        // directory.
        if (c.readOnlyDir && root) {
            ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
            ASSERT_EQ(0, ::chmod(path.c_str(), 0666));
            EXPECT_EQ(0, testsupport::runAsOtherUser(writeBack)) << c.label;
        } else if (c.readOnlyDir) {
            // Without root, the etc directory itself is made read-only for the writer; its mode is
            // put back after the write.
            ASSERT_EQ(0, ::chmod((dir.path() + "/etc").c_str(), 0555));
            EXPECT_EQ(0, writeBack()) << c.label;
            ::chmod((dir.path() + "/etc").c_str(), 0755);
        } else {
            EXPECT_EQ(0, writeBack()) << c.label;
        }
        // In every case the new text must reach the file under the name it was read from.
        EXPECT_NE(std::string::npos, readAll(path).find("<Item>new</Item>")) << c.label;
        if (c.secondLink) {
            // Equal contents under both names show that the second link also sees the new text.
            EXPECT_EQ(readAll(path), readAll(second)) << c.label;
        }
        struct stat st;
        ASSERT_EQ(0, ::stat(path.c_str(), &st));
        // The write-back must leave the owner, the group and the 0600 mode as they were.
        if (c.ownedByService) {
            EXPECT_EQ(testsupport::kOwnerUid, st.st_uid) << c.label;
            EXPECT_EQ(testsupport::kOwnerGid, st.st_gid) << c.label;
            EXPECT_EQ(0600u, st.st_mode & 07777) << c.label;
        }
    }
}

// &#13; is read as a carriage return in plain text, between CDATA sections and in an attribute.
// Each must survive a write to a file and a fresh read.
TEST(Write, CarriageReturnsInTextsReadBackUnchanged) {
    TempDir dir;
    NBConfigNodePtr root = NBConfig::processString(
        NBString(L"<r><t>x&#13;y</t><c><![CDATA[a]]>&#13;<![CDATA[b]]></c><a v=\"p&#13;q\"/></r>"));
    ASSERT_TRUE(root);
    EXPECT_EQ(L"x\ry", root->findNode(NBString(L"t"))->getData(false));
    EXPECT_EQ(L"a\rb", root->findNode(NBString(L"c"))->getData(false));
    std::string const path = dir.path() + "/cr.xml";
    ASSERT_TRUE(root->writeToFile(NBString(path.c_str())));
    NBConfigNodePtr again = NBConfig::processFile(NBString(path.c_str()), true);
    ASSERT_TRUE(again);
    EXPECT_EQ(L"x\ry", again->findNode(NBString(L"t"))->getData(false));
    EXPECT_EQ(L"a\rb", again->findNode(NBString(L"c"))->getData(false));
    EXPECT_EQ(L"p\rq", again->findNode(NBString(L"a"))->getAttribute(NBString(L"v")));
    // The compact string form must also parse back to the same tree.
    EXPECT_EQ(compact(root), compact(NBConfig::processString(root->toString())));
}

// Symbol V expands to text containing < and >, which the compact form escapes from the substituted
// value. The comment is left out of the compact form.
TEST(Write, CompactTextUsesSubstitutedValues) {
    NBConfig::setSymbol(NBString(L"V"), NBString(L"<v>"));
    NBConfigNodePtr root = NBConfig::processString(NBString(L"<r a=\"${V}\"><b>${V}</b><!--c--></r>"));
    EXPECT_EQ("<r a=\"&lt;v&gt;\"><b>&lt;v&gt;</b></r>", compact(root));
    NBString appended(L"pre:");
    // toString with an argument appends to the given string instead of replacing it.
    root->toString(appended);
    EXPECT_EQ("pre:<r a=\"&lt;v&gt;\"><b>&lt;v&gt;</b></r>", utf8(appended));
    // Clearing the symbols keeps V from carrying into later tests.
    NBConfig::m_symbols.clear();
}

TEST(Buffer, GrowsAndKeepsBytes) {
    // The buffer starts with room for 4 bytes, so the 8 bytes written force it to grow, and the
    // zero-length null write adds nothing. The 10000-byte write then brings the length to 10008,
    // with its last q at index 10007.
    NBConfigBuffer buffer(4);
    buffer.write("abc", 3);
    buffer.write("defgh", 5);
    buffer.write(nullptr, 0);
    ASSERT_EQ(8, buffer.length());
    EXPECT_EQ("abcdefgh", std::string(buffer.buffer(), buffer.length()));
    std::string const big(10000, 'q');
    buffer.write(big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(10008, buffer.length());
    EXPECT_EQ('q', buffer.buffer()[10007]);
}

TEST(Write, IndentLevels) {
    NBConfigBuffer buffer;
    NBConfigNode::indent(&buffer, 3);
    // Each indent level is four spaces, so level 3 gives 12.
    EXPECT_EQ(std::string(12, ' '), std::string(buffer.buffer(), buffer.length()));
}

// A value that grows past the longest string once escaped cannot be written:
// the write reports it and the file keeps its old content.
TEST(Write, TextTooLongOnceEscapedLeavesTheFile) {
    TempDir dir;
    std::string const path = dir.file("w.xml", "<Old/>\n");
    NBConfigNodePtr root(new NBConfigNode(NBString(L"Server")));
    // 3u << 20 is 3145728 quote characters. Each escapes to the six characters of &quot;, which
    // makes 18874368 once escaped.
    root->setData(NBString(std::string(3u << 20, '"').c_str()));
    EXPECT_FALSE(root->writeToFile(NBString(path.c_str())));
    // After the failed write the old content is still in place.
    EXPECT_EQ("<Old/>\n", readAll(path));
}

}  // namespace
