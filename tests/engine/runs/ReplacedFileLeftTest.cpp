// A forced run whose outputs are all in place but that cannot remove a file
// it replaced is complete: it ends with success, and names the temporary
// file that still holds the replaced one, and why.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/engine/damaged/ToolRun.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace testsupport;

namespace {

bool isTemporary(std::string const& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

void writeText(std::string const& path, std::string const& text) {
    writeFile(path, Bytes(text.begin(), text.end()));
}

}  // namespace

TEST(ReplacedFileLeft, IsNamedWithTheReasonAndTheRunSucceeds) {
    std::string const missing = damaged::straceMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    struct Case {
        bool split;
        std::vector<std::string> replaced;
    };
    for (Case const& c : {Case{false, {"out.mp4"}}, Case{true, {"out_1.mp4", "out_2.mp4", "out.smil"}}}) {
        ScratchDir dir("unfrag-replacedleft");
        ASSERT_FALSE(dir.path().empty());
        FragmentedFileBuilder b;
        TrackSpec& video = b.addVideoTrack(1, 1000);
        video.descriptions = {SampleEntrySpec{}, SampleEntrySpec{}};
        b.addFragment(1, videoSamples(5, 40, 5, 0), 1);
        b.addFragment(1, videoSamples(5, 40, 5, 5), 2);
        b.writeTo(dir.path() + "/in.mp4");
        for (auto const& name : c.replaced) writeText(dir.path() + "/" + name, "old " + name);

        std::vector<std::string> args{"-f", "-i", dir.path() + "/in.mp4", "-o", dir.path() + "/out.mp4"};
        if (c.split) args.insert(args.begin(), "-s");
        damaged::ToolRun const run = damaged::runToolUnder(
            damaged::underStrace({"-f", "-o", "/dev/null", "-e", "inject=unlink:error=EACCES:when=1+"}), args);
        EXPECT_EQ(0, run.exitCode) << run.out;

        std::map<std::string, std::string> left;
        for (auto const& name : dir.names()) {
            if (isTemporary(name)) left[testproc::readFile(dir.path() + "/" + name)] = name;
        }
        for (auto const& name : c.replaced) {
            EXPECT_NE("old " + name, testproc::readFile(dir.path() + "/" + name)) << name << " was replaced";
            auto const found = left.find("old " + name);
            if (found == left.end()) {
                ADD_FAILURE() << "the file " << name << " replaced is gone: " << run.out;
                continue;
            }
            std::string const said = "The file that " + dir.path() + "/" + name +
                                     " replaced could not be removed (Permission denied); it is left as " +
                                     dir.path() + "/" + found->second;
            EXPECT_NE(std::string::npos, run.out.find(said)) << run.out;
        }
        EXPECT_EQ(c.replaced.size(), left.size()) << run.out;
    }
}
