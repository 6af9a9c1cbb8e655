// Tracks of kinds the output carries none of, as ffmpeg writes them beside
// a picture and a tone: subtitles, chapters and timecode. Each is whole, so
// the console names its kind (not damage, not its samples' type) and its
// track ID, also without verbose output; every sample of the other tracks
// is flattened at its time.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/F4VFlattenJob.h"
#include "tests/support/Conversion.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/Presentation.h"
#include "tests/support/PresentationCheck.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace testsupport;

namespace {

struct Made {
    std::string path;
    std::string failure;  // why it could not be made
};

// Two seconds of a test pattern and a tone as a fragmented recording, with
// more inputs and more output options (a third track, say).
Made recording(std::string const& dir, std::string const& name, std::vector<std::string> const& inputs,
               std::vector<std::string> const& options) {
    std::vector<std::string> args = {"ffmpeg",    "-hide_banner",
                                     "-loglevel", "error",
                                     "-nostdin",  "-y",
                                     "-f",        "lavfi",
                                     "-i",        "testsrc=size=160x120:rate=25:duration=2",
                                     "-f",        "lavfi",
                                     "-i",        "sine=frequency=440:sample_rate=44100:duration=2"};
    std::vector<std::string> const tracks = {
        "-map",     "0:v",     "-c:v",      "libx264",
        "-pix_fmt", "yuv420p", "-g",        "25",
        "-threads", "1",       "-map",      "1:a",
        "-c:a",     "aac",     "-movflags", "+frag_keyframe+empty_moov+default_base_moof"};
    for (auto const* part : {&inputs, &tracks, &options}) args.insert(args.end(), part->begin(), part->end());
    std::string const path = dir + "/" + name;
    args.push_back(path);
    testproc::Result const r = testproc::run(args);
    if (r.status != 0) return {"", "ffmpeg failed: " + r.err};
    return {path, ""};
}

// With a third input: text in a file of the given name.
Made withText(std::string const& dir, std::string const& name, std::string const& textFile, std::string const& text,
              std::vector<std::string> const& options) {
    writeFile(dir + "/" + textFile, Bytes(text.begin(), text.end()));
    return recording(dir, name, {"-i", dir + "/" + textFile}, options);
}

}  // namespace

TEST(UncarriedKind, WholeTracksAreNamedByTheirKind) {
    if (!testproc::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    ScratchDir dir("unfrag-kinds");
    ASSERT_FALSE(dir.path().empty());
    std::string const subtitles = "1\n00:00:00,200 --> 00:00:00,900\nOne\n\n2\n00:00:01,100 --> 00:00:01,800\nTwo\n";
    std::string const chapters =
        ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n";
    struct Case {
        char const* name;
        Made made;
        char const* kind;  // the handler type the console names
    } const cases[] = {
        {"mov_text subtitles",
         withText(dir.path(), "subtitles.mp4", "subtitles.srt", subtitles, {"-map", "2:s", "-c:s", "mov_text"}),
         "sbtl"},
        {"chapters",
         withText(dir.path(), "chapters.mp4", "chapters.txt", chapters, {"-map_chapters", "2", "-f", "mp4"}), "text"},
        {"timecode in mp4",
         recording(dir.path(), "timecode.mp4", {}, {"-timecode", "01:00:00:00", "-write_tmcd", "1", "-f", "mp4"}),
         "tmcd"},
        {"timecode in mov",
         recording(dir.path(), "timecode.mov", {}, {"-timecode", "01:00:00:00", "-write_tmcd", "1", "-f", "mov"}),
         "tmcd"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.made.path.empty()) << c.made.failure;
        Presentation input = readPresentationFile(c.made.path);
        ASSERT_TRUE(input.errors.empty()) << input.errors.front();
        ASSERT_EQ(3u, input.tracks.size());
        for (bool split : {false, true}) {
            SCOPED_TRACE(split ? "split" : "flat");
            std::string const output = dir.path() + "/out.mp4";
            orx::mp4::F4VFlattenJob job;
            job.m_inputFileName = NBString(c.made.path.c_str());
            job.m_outputFileName = NBString(output.c_str());
            job.m_smilFileName = NBString((dir.path() + "/out.smil").c_str());
            job.m_split = split;
            job.m_force = true;
            auto logger = std::make_shared<CaptureLogger>();
            job.m_logger = logger;
            ConversionResult const run = runConversion(job);
            ASSERT_EQ(0, run.status) << run.reason;
            EXPECT_EQ(std::string("Warning:\t-129\tUnsupported track type: ") + c.kind + " (track ID 3)\n",
                      logger->text_);

            Presentation carried = input;
            carried.tracks.erase(std::remove_if(carried.tracks.begin(), carried.tracks.end(),
                                                [](PresentedTrack const& t) { return t.trackId == 3; }),
                                 carried.tracks.end());
            if (split) {
                EXPECT_EQ(1u, chunkFilesOf(output).size());
            }
            Findings const f = compareRun(carried, output, split, dir.path() + "/out.smil", logger->text_);
            EXPECT_TRUE(f.empty()) << f.text();
        }
    }
}
