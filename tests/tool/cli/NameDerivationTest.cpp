// The names the tool derives when the user gave none: the output name from
// the input name, the playlist name from the output name.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/NBMBString.h"
#include "core/NBString.h"
#include "engine/F4VFlattenJob.h"
#include "tests/support/RecordingAssert.h"

namespace {

// The multibyte result is copied through c_str(), so the copy ends at its first zero byte.
std::string narrow(NBString const& text) { return text.toMultiByte().c_str(); }

// Every logged text is kept, so tests can count how many messages were printed as well as check
// their wording.
struct RecordingLogger : ILogger {
    void logMessage(char const* text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

TEST(NameDerivation, OutputNameInsertsSuffixBeforeTheLastDot) {
    struct Case {
        char const* input;
        char const* output;
    };
    // The cut is at the last '.' of the file-name part, never in a directory.
    for (Case const& c : std::vector<Case>{{"movie.f4v", "movie_f.f4v"},
                                           {"movie", "movie_f"},
                                           {"dir.old/movie", "dir.old/movie_f"},
                                           {"./rec", "./rec_f"},
                                           {"../clips/rec", "../clips/rec_f"},
                                           {"../clips/rec.mp4", "../clips/rec_f.mp4"},
                                           {"dir.old/.hidden", "dir.old/_f.hidden"},
                                           {"a.b.mp4", "a.b_f.mp4"},
                                           {".hidden", "_f.hidden"},
                                           {"/data/in/clip.mp4", "/data/in/clip_f.mp4"},
                                           {"vidéo.mp4", "vidéo_f.mp4"}}) {
        // A fresh job per case leaves the output name empty, which is what makes
        // correctDestinationFileName derive it. ".hidden" becomes "_f.hidden" because its only dot
        // counts as the cut point.
        orx::mp4::F4VFlattenJob job;
        job.m_inputFileName = NBString(c.input);
        correctDestinationFileName(job);
        EXPECT_EQ(c.output, narrow(job.m_outputFileName)) << c.input;
    }
}

// Chunk names and the new names of taken files insert their text the same way.
TEST(NameDerivation, InsertionGoesBeforeTheExtensionOfTheFileNamePart) {
    struct Case {
        char const* path;
        wchar_t const* text;
        char const* result;
    };
    // For "out/" the file-name part is empty, so the text is appended after the slash. The dots of
    // "v1.0" lie in the directory and are passed over.
    for (Case const& c : std::vector<Case>{{"out.mp4", L"_2", "out_2.mp4"},
                                           {"./movie", L"_1", "./movie_1"},
                                           {"/data/v1.0/movie", L".7", "/data/v1.0/movie.7"},
                                           {"/data/v1.0/movie.f4v", L".7", "/data/v1.0/movie.7.f4v"},
                                           {"out/", L"_1", "out/_1"}}) {
        EXPECT_EQ(c.result, narrow(insertBeforeExtension(NBString(c.path), NBString(c.text)))) << c.path;
    }
}

TEST(NameDerivation, GivenOutputNameIsKept) {
    orx::mp4::F4VFlattenJob job;
    job.m_inputFileName = NBString("in.mp4");
    // A non-empty output name is left untouched, even though the input name would give in_f.mp4.
    job.m_outputFileName = NBString("chosen.mp4");
    correctDestinationFileName(job);
    EXPECT_EQ("chosen.mp4", narrow(job.m_outputFileName));
}

TEST(NameDerivation, PlaylistNameReplacesTheTextFromTheLastDot) {
    struct Case {
        char const* output;
        char const* playlist;
    };
    // Names with no dot in their file-name part get ".smil" appended. A dot in "./" or "dir.old/"
    // is never treated as the cut point.
    for (Case const& c : std::vector<Case>{{"a_f.f4v", "a_f.smil"},
                                           {"./movie.out", "./movie.smil"},
                                           {"./movie", "./movie.smil"},
                                           {"movie", "movie.smil"},
                                           {"dir.old/movie", "dir.old/movie.smil"},
                                           {"../a.b/c.d.mp4", "../a.b/c.d.smil"}}) {
        // The assertion reports are cleared first, so each case starts from the same recorded
        // state.
        testsupport::clearFAssertReports();
        orx::mp4::F4VFlattenJob job;
        job.m_outputFileName = NBString(c.output);
        fillSmilFileName(job);
        EXPECT_EQ(c.playlist, narrow(job.m_smilFileName)) << c.output;
    }
}

TEST(NameDerivation, CheckRequiresBothNames) {
    auto logger = std::make_shared<RecordingLogger>();
    orx::mp4::F4VFlattenJob job;
    job.m_outputFileName = NBString("out.mp4");
    // Without an input name the check fails and logs exactly one line, the same text
    // CommandLineTest expects on standard output.
    EXPECT_FALSE(checkCmdLineArgs(job, logger));
    ASSERT_EQ(1u, logger->messages.size());
    EXPECT_EQ("Incorrect usage. Please use --help for more information\n", logger->messages[0]);

    // A null logger is accepted, and the check still fails.
    EXPECT_FALSE(checkCmdLineArgs(job, nullptr)) << "without a logger nothing is printed";

    job.m_inputFileName = NBString("in.mp4");
    // Once both names are set, the check passes, and the unchanged count of 1 shows that success
    // logs nothing.
    EXPECT_TRUE(checkCmdLineArgs(job, logger));
    EXPECT_EQ(1u, logger->messages.size());
}

TEST(JobRecord, DefaultsAndCopiesShareTheLogger) {
    orx::mp4::F4VFlattenJob job;
    // These defaults are 150 × 1024, 50 × 1024 and 1024 bytes, and 4194304 is 4 × 1024 × 1024.
    EXPECT_EQ(153600u, job.m_cache1Size);
    EXPECT_EQ(51200u, job.m_cache2Size);
    EXPECT_EQ(1024u, job.m_cache3Size);
    EXPECT_EQ(64u, job.m_maxTracks);
    EXPECT_EQ(4194304u, job.m_maxDecoderSpecificInfoSize);
    EXPECT_FALSE(job.m_acceptOtherAVCProfiles);
    EXPECT_FALSE(job.m_acceptOtherAACObjectTypes);
    EXPECT_EQ(100u, job.m_recordingLimit1);
    EXPECT_FALSE(job.m_split || job.m_correct || job.m_verbose || job.m_force);
    EXPECT_TRUE(job.m_inputFileName.isEmpty());

    job.m_logger = std::make_shared<RecordingLogger>();
    job.m_inputFileName = NBString("in.mp4");
    job.m_split = true;
    orx::mp4::F4VFlattenJob copy = job;
    // m_logger is a shared_ptr, so equal pointers mean that the copy and the original log to one
    // and the same object.
    EXPECT_EQ(job.m_logger, copy.m_logger);
    EXPECT_EQ("in.mp4", narrow(copy.m_inputFileName));
    EXPECT_TRUE(copy.m_split);
}

}  // namespace
