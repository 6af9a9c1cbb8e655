// The output directory is renamed while a run still makes its outputs: the
// run goes on in the directory it holds, under its new name. Every output,
// the playlist included, and (with --force) every file it replaces are
// there; the old name is not made again. A signal after the rename removes
// the temporary files from there too.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/F4VFlattenJob.h"
#include "files/TemporaryRegistry.h"
#include "tests/support/Conversion.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StopSignals.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace testsupport;

namespace {

constexpr int kChunks = 6;

// Every video fragment changes the description, so each one is a chunk.
// Audio of the whole recording after the video sends pass 2 back into
// every chunk once all of them were made.
void writeChunkedInput(std::string const& path, bool audioAfterVideo) {
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 1000);
    video.descriptions = {SampleEntrySpec{}, SampleEntrySpec{}};
    if (audioAfterVideo) b.addAudioTrack(2, 1000);
    for (int i = 0; i < kChunks; ++i) {
        b.addFragment(1, videoSamples(2, 40, 2, static_cast<size_t>(2 * i)), static_cast<uint32_t>(1 + i % 2));
    }
    if (audioAfterVideo) b.addFragment(2, audioSamples(4 * kChunks, 20));
    b.writeTo(path);
}

std::vector<std::string> outputNames(bool split) {
    if (!split) return {"m.mp4"};
    std::vector<std::string> names{"m.smil"};
    for (int k = 1; k <= kChunks; ++k) names.push_back("m_" + std::to_string(k) + ".mp4");
    return names;
}

bool exists(std::string const& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

struct Case {
    char const* name;
    bool split;
    bool force;            // over the outputs of an earlier run
    bool directoryExists;  // else the run makes it
    bool reentered;        // pass 2 goes back into chunks made before the rename
};

Case const kCases[] = {
    {"split", true, false, true, false},
    {"split into a directory the run makes", true, false, false, false},
    {"split with --force over an earlier split", true, true, true, false},
    {"split whose chunks are entered again", true, false, true, true},
    {"single output", false, false, true, false},
    {"single output with --force over an earlier one", false, true, true, false},
};

// A scratch directory with the input, the output directory `out` and the
// name it is renamed to, `moved`.
class RenamedWhileWriting : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.path().empty()); }

    std::string out() const { return m_dir.path() + "/out"; }
    std::string moved() const { return m_dir.path() + "/moved"; }

    // The output directory as the case wants it: with --force, holding an
    // earlier run's outputs, each a short text.
    void prepare(Case const& c) {
        writeChunkedInput(m_dir.path() + "/in.mp4", c.reentered);
        if (!c.directoryExists) return;
        ASSERT_EQ(0, ::mkdir(out().c_str(), 0700));
        if (!c.force) return;
        for (auto const& name : outputNames(c.split)) {
            std::string const text = "earlier " + name;
            writeFile(out() + "/" + name, Bytes(text.begin(), text.end()));
        }
    }

    // A run that renames out to moved once its first output is made, and
    // calls `then` with the number of each output made.
    orx::mp4::F4VFlattenJob job(Case const& c, std::function<void(int)> const& then) {
        orx::mp4::F4VFlattenJob job;
        job.m_inputFileName = NBString((m_dir.path() + "/in.mp4").c_str());
        job.m_outputFileName = NBString((out() + "/m.mp4").c_str());
        job.m_split = c.split;
        job.m_force = c.force;
        fillSmilFileName(job);
        job.m_logger = std::make_shared<CaptureLogger>();
        auto made = std::make_shared<int>(0);
        std::string const from = out();
        std::string const to = moved();
        job.m_afterCreate = [made, from, to, then](NBString const&) {
            if (++*made == 1 && std::rename(from.c_str(), to.c_str()) != 0) ::_exit(99);
            then(*made);
        };
        return job;
    }

    ScratchDir m_dir{"unfrag-renamed"};
};

}  // namespace

TEST_F(RenamedWhileWriting, EveryOutputGoesWhereTheDirectoryIsNow) {
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        prepare(c);
        ConversionResult const result = runConversion(job(c, [](int) {}));
        ASSERT_EQ(0, result.status) << result.reason;
        EXPECT_FALSE(exists(out())) << "the renamed directory was made again";
        EXPECT_EQ(outputNames(c.split), namesIn(moved()));
        for (auto const& name : outputNames(c.split)) {
            std::string const bytes = testproc::readFile(moved() + "/" + name);
            EXPECT_EQ(std::string::npos, bytes.find("earlier")) << name << " was not replaced";
        }
        if (c.split) {
            std::string const playlist = testproc::readFile(moved() + "/m.smil");
            for (int k = 1; k <= kChunks; ++k) {
                std::string const chunk = "m_" + std::to_string(k) + ".mp4";
                EXPECT_NE(std::string::npos, playlist.find(chunk)) << chunk << " is not in the playlist";
            }
        }
        testproc::removeTree(moved());
    }
}

TEST_F(RenamedWhileWriting, ASignalRemovesTheTemporaryFilesWhereTheDirectoryIsNow) {
    for (auto const& c : kCases) {
        for (int signalNumber : kStopSignals) {
            std::string const what = std::string(c.name) + ", signal " + std::to_string(signalNumber);
            SCOPED_TRACE(what);
            prepare(c);
            // Once outputs were made after the rename too, when there are
            // several.
            int const signalledAt = c.split ? 3 : 1;
            pid_t const child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                restoreStopSignals();
                orx::util::TemporaryRegistry::removeTemporariesOnSignals();
                runConversion(job(c, [signalledAt, signalNumber](int made) {
                    if (made == signalledAt) ::raise(signalNumber);
                }));
                ::_exit(98);
            }
            int status = 0;
            ASSERT_EQ(child, ::waitpid(child, &status, 0));
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
            EXPECT_EQ(signalNumber, WTERMSIG(status));
            EXPECT_FALSE(exists(out())) << "the renamed directory was made again";
            std::vector<std::string> const left = c.force ? outputNames(c.split) : std::vector<std::string>{};
            EXPECT_EQ(left, namesIn(moved()));
            for (auto const& name : left) {
                EXPECT_EQ("earlier " + name, testproc::readFile(moved() + "/" + name));
            }
            testproc::removeTree(moved());
        }
    }
}
