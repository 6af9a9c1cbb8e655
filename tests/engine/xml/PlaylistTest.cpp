// The flattener's playlist: the document it builds and the file it creates.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "core/NBMBString.h"
#include "core/NBString.h"
#include "core/NBSystemPath.h"
#include "engine/F4VRecordingError.h"
#include "engine/f4vflattener.h"
#include "engine/xmlwrite.h"
#include "files/WriteStream.h"
#include "tests/tool/cli/ProcessRun.h"

namespace {

using orx::mp4::F4VFlattener;

// Turns a wide NBString into a std::string through its multibyte form, so that expected documents
// can be written as narrow literals and compared byte for byte.
std::string narrow(NBString const& text) { return text.toMultiByte().c_str(); }

// Every document with at least one entry starts with kHead: the root, an empty head that is closed
// at once, then body and seq. kTail ends the three elements that are still open.
std::string const kHead = "<smil  xmlns=\"http://www.w3.org/2005/SMIL21/Language\"><head/><body><seq>";
std::string const kTail = "</seq></body></smil >";

// Only the last path component of a name appears in an entry, after the fixed stream prefix. For
// example, "/data/out/a_1.f4v" gives "a_1.f4v".
std::string video(std::string const& fileName) {
    return "<video region=\"content\" src=\"rtmp://localhost/vod/mp4:" + fileName + "\"/>";
}

// termSMILFile runs first so that the flattener's own count of open elements reaches zero (see 46)
// before CloseWriter hands back the text.
std::string document(F4VFlattener& flattener) {
    flattener.termSMILFile();
    return narrow(flattener.m_xmlWriter->CloseWriter());
}

TEST(Playlist, DocumentListsEntriesInOrder) {
    F4VFlattener flattener;
    flattener.initSMILFile();
    // Three elements are open, namely smil, body and seq, because head has already closed itself.
    EXPECT_EQ(3u, flattener.m_smilOpenElements);
    flattener.addNewFileNameToSmil(L"/data/out/a_1.f4v");
    flattener.addNewFileNameToSmil(L"/data/out/a_3.f4v");
    // Entries are neither sorted nor deduplicated. A repeated file name is listed again in call
    // order, whether or not it came with a directory.
    flattener.addNewFileNameToSmil(L"a_3.f4v");
    EXPECT_EQ(kHead + video("a_1.f4v") + video("a_3.f4v") + video("a_3.f4v") + kTail, document(flattener));
    EXPECT_EQ(0u, flattener.m_smilOpenElements);
}

TEST(Playlist, EmptyDocumentClosesEmptyElementsThemselves) {
    F4VFlattener flattener;
    flattener.initSMILFile();
    // With no entries, seq has no content, so it closes itself as <seq/> instead of taking the end
    // tag that kTail would add.
    EXPECT_EQ("<smil  xmlns=\"http://www.w3.org/2005/SMIL21/Language\"><head/><body><seq/></body></smil >",
              document(flattener));
}

TEST(Playlist, FileNamesAreEscaped) {
    F4VFlattener flattener;
    flattener.initSMILFile();
    flattener.addNewFileNameToSmil(L"dir/r&b \"live\"_1.mp4");
    // The name goes into the src attribute, so '&' and '"' become entities. The directory part is
    // dropped before escaping.
    EXPECT_EQ(kHead + video("r&amp;b &quot;live&quot;_1.mp4") + kTail, document(flattener));
}

// The document is UTF-8 text: a name's bytes that are not UTF-8 (carried as
// escapes, see NBSystemPath), control characters, the characters XML excludes
// and '%' itself are percent-encoded in the URL.
TEST(Playlist, NameBytesThatAreNotUtf8ArePercentEncoded) {
    F4VFlattener flattener;
    flattener.initSMILFile();
    // The '%' in the name is written as %25, so a literal percent sign can't be read as an encoded
    // byte. The byte that is not UTF-8 comes out as %e9.
    flattener.addNewFileNameToSmil(NBSystemPath::toNBString("dir/o\xe9 100%_1.mp4"));
    // A well-formed UTF-8 sequence is kept byte for byte.
    flattener.addNewFileNameToSmil(NBSystemPath::toNBString("vid\xc3\xa9o_2.mp4"));
    flattener.addNewFileNameToSmil(NBSystemPath::toNBString("a\tb\n\x7f\xef\xbf\xbe_3.mp4"));
    // Encoded bytes use lowercase hex. Each byte of a multi-byte sequence is encoded on its own.
    EXPECT_EQ(kHead + video("o%e9 100%25_1.mp4") + video("vid\xc3\xa9o_2.mp4") +
                  video("a%09b%0a%7f%ef%bf%be_3.mp4") + kTail,
              document(flattener));
}

// Each test gets its own temporary directory, removed with its contents afterwards. A fatal
// failure in SetUp skips the test body.
class PlaylistFile : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = testproc::makeTempDir("unfrag-playlist");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { testproc::removeTree(m_dir); }

    // Whether the playlist's file was created with its stream open; the
    // stream is closed again (it writes through the flattener's file I/O).
    static bool open(F4VFlattener& flattener, orx::mp4::F4VFlattenJob& job) {
        // Opening creates the file and records it on the flattener (see 105). Closing the stream
        // here leaves that record for commitOutputs or the destructor to act on.
        std::shared_ptr<CWriteStream> const stream = flattener.openSMILFile(job);
        bool const opened = stream && stream->isOpen();
        if (stream) stream->close();
        return opened;
    }

    std::string m_dir;
};

// The playlist is written beside its name and appears under it only when
// the run's outputs are moved into place.
TEST_F(PlaylistFile, AppearsUnderItsNameOnlyWhenCommitted) {
    F4VFlattener flattener;
    orx::mp4::F4VFlattenJob job;
    std::string const path = m_dir + "/out.smil";
    job.m_smilFileName = NBString(path.c_str());
    ASSERT_TRUE(open(flattener, job));
    EXPECT_NE(nullptr, flattener.m_smilFileIo);
    struct stat st;
    // The stream writes under another name in the same directory, so the final name does not exist
    // yet.
    EXPECT_NE(0, ::stat(path.c_str(), &st)) << "visible before the run succeeded";
    // commitOutputs moves each pending file to its finalName. The playlist is the last pending
    // entry.
    flattener.commitOutputs();
    EXPECT_EQ(path, narrow(flattener.m_pendingFiles.back().finalName));
    EXPECT_EQ(0, ::stat(path.c_str(), &st));
    // The directory holds only the final name, so no temporary file is left beside it.
    EXPECT_EQ(std::vector<std::string>{"out.smil"}, testsupport::namesIn(m_dir));
}

TEST_F(PlaylistFile, ExistingFileGetsANewNameUnlessForced) {
    std::string const path = m_dir + "/out.smil";
    // An earlier playlist with the content "old" already sits at the target path.
    std::ofstream(path) << "old";
    {
        F4VFlattener flattener;
        orx::mp4::F4VFlattenJob job;
        job.m_smilFileName = NBString(path.c_str());
        flattener.m_job = job;
        ASSERT_TRUE(open(flattener, job));
        flattener.commitOutputs();
        std::string const renamed = narrow(flattener.m_pendingFiles.back().finalName);
        EXPECT_NE(path, renamed);
        // The new name keeps the directory, the "out." stem and the ".smil" extension. For a name
        // of 20 characters, ".smil" must start at 20 - 5 = 15.
        EXPECT_EQ(0u, renamed.rfind(m_dir + "/out.", 0)) << renamed;
        EXPECT_EQ(renamed.size() - 5, renamed.rfind(".smil")) << renamed;
        // Without m_force, the existing file keeps its content.
        EXPECT_EQ("old", testproc::readFile(path));
    }
    F4VFlattener flattener;
    orx::mp4::F4VFlattenJob job;
    job.m_smilFileName = NBString(path.c_str());
    job.m_force = true;
    flattener.m_job = job;
    ASSERT_TRUE(open(flattener, job));
    // Even when forced, the old file stays unchanged until commit.
    EXPECT_EQ("old", testproc::readFile(path)) << "replaced before the run succeeded";
    flattener.commitOutputs();
    EXPECT_EQ(path, narrow(flattener.m_pendingFiles.back().finalName));
    // Nothing was written to this playlist, so the committed file is empty.
    EXPECT_EQ("", testproc::readFile(path)) << "forced: the old playlist is replaced";
}

// A flattener that never commits leaves no temporary file behind.
TEST_F(PlaylistFile, UncommittedFileIsRemoved) {
    {
        F4VFlattener flattener;
        orx::mp4::F4VFlattenJob job;
        job.m_smilFileName = NBString((m_dir + "/out.smil").c_str());
        ASSERT_TRUE(open(flattener, job));
        // While the flattener lives, its temporary file is the only entry in the directory.
        EXPECT_EQ(1u, testsupport::namesIn(m_dir).size());
    }
    // Destroying the flattener without calling commitOutputs deletes the temporary file.
    EXPECT_EQ(std::vector<std::string>{}, testsupport::namesIn(m_dir));
}

TEST_F(PlaylistFile, CannotCreateRaisesStatus202) {
    // A regular file used as a directory component makes creation underneath it fail.
    std::string const blocker = m_dir + "/file";
    std::ofstream(blocker) << "x";
    F4VFlattener flattener;
    orx::mp4::F4VFlattenJob job;
    job.m_smilFileName = NBString((blocker + "/out.smil").c_str());
    try {
        // The return value is ignored. Reaching FAIL means no exception was thrown.
        open(flattener, job);
        FAIL() << "a playlist under a regular file was created";
    } catch (orx::mp4::F4VRecordingError const& e) {
        EXPECT_EQ(-202, e.getErrorCode());
    }
}

TEST_F(PlaylistFile, NeverReplacesTheInputFile) {
    std::string const input = m_dir + "/in.smil";
    std::ofstream(input) << "input";
    struct stat st;
    ASSERT_EQ(0, ::stat(input.c_str(), &st));

    F4VFlattener flattener;
    orx::mp4::F4VFlattenJob job;
    job.m_smilFileName = NBString(input.c_str());
    job.m_force = true;
    flattener.m_job = job;
    // The input's device and inode identify it, so the target is recognised as the input even
    // though m_force would allow replacing an existing file.
    flattener.m_inputDevice = st.st_dev;
    flattener.m_inputInode = st.st_ino;
    flattener.m_inputIdentityKnown = true;
    try {
        open(flattener, job);
        FAIL() << "the input was opened as the playlist";
    } catch (orx::mp4::F4VRecordingError const& e) {
        EXPECT_EQ(-202, e.getErrorCode());
    }
    // After the refusal, the input keeps its content.
    EXPECT_EQ("input", testproc::readFile(input));
}

}  // namespace
