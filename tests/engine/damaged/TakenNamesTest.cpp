// A chunk or playlist name that something other than a file already holds
// (a directory, a FIFO, a socket). Without --force it is a taken name like
// any other: the output takes a new one. With --force, where the output
// would have to replace it or be written into it, the run is refused before
// any sample is copied, with the reason on the line after the status.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "engine/OutputRefusals.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace damaged;
using namespace testsupport;

namespace {

enum class Kind { Directory, Fifo, Socket };

// Puts something that is not a file under path; true when it could.
bool makeNode(std::string const& path, Kind kind) {
    switch (kind) {
    case Kind::Directory:
        return ::mkdir(path.c_str(), 0700) == 0;
    case Kind::Fifo:
        return ::mkfifo(path.c_str(), 0600) == 0;
    case Kind::Socket: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        bool const bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) ::close(fd);
        return bound;
    }
    }
    return false;
}

std::string const kStarts = "The conversion process starts... \n";
std::string const kParsing = "\nParsing Begins...\n";
std::string const kRefused = "Recording Exception:\t-202\tUnable to create the file\n";

}  // namespace

// Refused once the input has been read through and the chunks are known, or
// (the playlist) before the input is read at all; nothing is made.
TEST(TakenNames, ForcedOutputThatCannotReplaceTheNodeIsRefusedBeforeCopying) {
    struct Case {
        char const* name;
        Kind kind;
        char const* why;
        std::string printed;  // with -v, before the refusal
    };
    Case const cases[] = {
        {"out_2.mp4", Kind::Directory, orx::mp4::kOutputNamesDirectory, kStarts + kParsing},
        {"out_3.mp4", Kind::Fifo, orx::mp4::kOutputNotRewritable, kStarts + kParsing},
        {"out_1.mp4", Kind::Socket, orx::mp4::kOutputNotRewritable, kStarts + kParsing},
        {"out.smil", Kind::Directory, orx::mp4::kOutputNamesDirectory, kStarts},
    };
    for (auto const& c : cases) {
        ScratchDir dir("unfrag-taken");
        ASSERT_FALSE(dir.path().empty());
        threeChunkInput().writeTo(dir.path() + "/in.mp4");
        ASSERT_TRUE(makeNode(dir.path() + "/" + c.name, c.kind)) << c.name;
        std::vector<std::string> const before = dir.names();
        ToolRun const r = runTool({"-v", "-f", "-s", "-i", dir.path() + "/in.mp4", "-o", dir.path() + "/out.mp4"});
        EXPECT_EQ(54, r.exitCode) << c.name << "\n" << r.out;
        EXPECT_EQ(c.printed + kRefused + c.why + "\n", r.out) << c.name;
        EXPECT_EQ(before, dir.names()) << c.name;
    }
}

// Without --force the node keeps its name and the output takes a new one,
// which the playlist names.
TEST(TakenNames, OutputWithoutForceTakesANewNameBesideTheNode) {
    struct Case {
        char const* name;
        Kind kind;
    };
    Case const cases[] = {
        {"out_2.mp4", Kind::Directory},
        {"out_3.mp4", Kind::Fifo},
        {"out_1.mp4", Kind::Socket},
        {"out.smil", Kind::Directory},
    };
    for (auto const& c : cases) {
        ScratchDir dir("unfrag-taken");
        ASSERT_FALSE(dir.path().empty());
        threeChunkInput().writeTo(dir.path() + "/in.mp4");
        ASSERT_TRUE(makeNode(dir.path() + "/" + c.name, c.kind)) << c.name;
        ToolRun const r = runTool({"-s", "-i", dir.path() + "/in.mp4", "-o", dir.path() + "/out.mp4"});
        EXPECT_EQ(0, r.exitCode) << c.name << "\n" << r.out;
        std::string const taken = c.name;
        size_t const dot = taken.rfind('.');
        std::string const stem = taken.substr(0, dot) + ".", extension = taken.substr(dot);
        std::string renamed;
        std::vector<std::string> expected{"in.mp4", "out.smil", "out_1.mp4", "out_2.mp4", "out_3.mp4"};
        for (auto const& name : dir.names()) {
            bool const numbered = name.size() > stem.size() + extension.size() && name.rfind(stem, 0) == 0 &&
                                  name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
            if (numbered) {
                renamed = name;
                expected.push_back(name);
            }
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, dir.names()) << c.name;
        ASSERT_FALSE(renamed.empty()) << c.name << " took no new name";
        struct stat st;
        ASSERT_EQ(0, ::lstat((dir.path() + "/" + c.name).c_str(), &st)) << c.name;
        EXPECT_FALSE(S_ISREG(st.st_mode)) << c.name << " was replaced";
        if (c.kind == Kind::Directory) {
            EXPECT_TRUE(namesIn(dir.path() + "/" + c.name).empty()) << c.name;
        }
        // The playlist names the chunk by its new name.
        std::string const playlist = testproc::readFile(dir.path() + "/" + (extension == ".smil" ? renamed : "out.smil"));
        if (extension == ".mp4") {
            EXPECT_NE(std::string::npos, playlist.find("mp4:" + renamed + "\"")) << c.name;
        }
    }
}

namespace {

// The outputs of a split into out.mp4 among names: the chunks and the
// playlist, each by the number its name carries ("" for none).
std::map<std::string, std::vector<std::string>> outputsByNumber(std::vector<std::string> const& names) {
    std::map<std::string, std::vector<std::string>> byNumber;
    for (auto const& name : names) {
        if (name == "in.mp4") continue;
        std::string stem = name.substr(0, name.rfind('.'));
        size_t const dot = stem.rfind('.');
        std::string const number = dot == std::string::npos ? std::string() : stem.substr(dot + 1);
        byNumber[number].push_back(name);
    }
    return byNumber;
}

}  // namespace

// A split over an earlier one: every output of the run takes a numbered name,
// and the run numbers them all alike, its chunks and its playlist, however
// long it takes to look at each name. The first number of a run may be 0; a
// later run over both sets counts on from it, again one number for all.
TEST(TakenNames, OneRunNumbersAllItsOutputsAlike) {
    std::string const missing = straceMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ScratchDir dir("unfrag-taken");
    ASSERT_FALSE(dir.path().empty());
    threeChunkInput().writeTo(dir.path() + "/in.mp4");
    std::vector<std::string> const args{"-s", "-i", dir.path() + "/in.mp4", "-o", dir.path() + "/out.mp4"};
    ASSERT_EQ(0, runTool(args).exitCode);
    std::vector<std::string> const set{"out.smil", "out_1.mp4", "out_2.mp4", "out_3.mp4"};
    ASSERT_EQ(set, outputsByNumber(dir.names())[""]);

    // Each look at a file's status takes a while: the clock moves on
    // between the names the run chooses.
    std::vector<std::string> const slowLooks =
        underStrace({"-o", "/dev/null", "-e", "inject=%%stat:delay_exit=2000"});
    std::set<std::string> numbers;
    for (int run = 2; run <= 3; ++run) {
        ToolRun const r = runToolUnder(slowLooks, args);
        ASSERT_EQ(0, r.exitCode) << "run " << run << "\n" << r.out;
        auto const byNumber = outputsByNumber(dir.names());
        ASSERT_EQ(static_cast<size_t>(run), byNumber.size())
            << "run " << run << " carries one number: " << ::testing::PrintToString(dir.names());
        for (auto const& numbered : byNumber) {
            if (numbered.first.empty() || !numbers.insert(numbered.first).second) continue;
            std::string const n = numbered.first;
            EXPECT_EQ((std::vector<std::string>{"out." + n + ".smil", "out_1." + n + ".mp4", "out_2." + n + ".mp4",
                                                "out_3." + n + ".mp4"}),
                      numbered.second);
            std::string const playlist = testproc::readFile(dir.path() + "/out." + n + ".smil");
            for (int k = 1; k <= 3; ++k) {
                std::string const chunk = "out_" + std::to_string(k) + "." + n + ".mp4";
                EXPECT_NE(std::string::npos, playlist.find("mp4:" + chunk + "\"")) << chunk;
            }
        }
    }
}

// Where an output goes under another name than asked, the run says which,
// also without -v: of two runs into one name, each user can tell which set
// is theirs. The flat output is named; of a split, the playlist and the
// chunks that went elsewhere.
TEST(TakenNames, ARunSaysTheNamesItWroteWhereTheyAreTaken) {
    struct Case {
        char const* label;
        bool split;
        std::vector<std::string> taken;
        std::vector<std::string> said;  // "N" stands for the run's number
    } const cases[] = {
        {"flat, nothing taken", false, {}, {}},
        {"flat, its name taken", false, {"out.mp4"}, {"The output is written as @out.N.mp4, since @out.mp4 is taken."}},
        {"split, nothing taken", true, {}, {}},
        {"split, one chunk's name taken", true, {"out_2.mp4"}, {"Chunks whose names are taken are written as @out_2.N.mp4."}},
        {"split, the playlist's and two chunks' names taken", true, {"out.smil", "out_1.mp4", "out_3.mp4"},
         {"The playlist is written as @out.N.smil, since @out.smil is taken.",
          "Chunks whose names are taken are written as @out_1.N.mp4, @out_3.N.mp4."}},
    };
    for (auto const& c : cases) {
        ScratchDir dir("unfrag-taken");
        ASSERT_FALSE(dir.path().empty());
        std::string const at = dir.path() + "/";
        threeChunkInput().writeTo(at + "in.mp4");
        for (auto const& name : c.taken) writeFile(at + name, Bytes(3, 1));
        std::vector<std::string> args{"-i", at + "in.mp4", "-o", at + "out.mp4"};
        if (c.split) args.push_back("-s");
        ToolRun const r = runTool(args);
        ASSERT_EQ(0, r.exitCode) << c.label << "\n" << r.out;
        // The run's number, from the names it wrote.
        std::string number;
        for (auto const& numbered : outputsByNumber(dir.names())) {
            if (!numbered.first.empty()) number = numbered.first;
        }
        std::string expected = kStarts;
        for (std::string line : c.said) {
            for (size_t p; (p = line.find('@')) != std::string::npos;) line.replace(p, 1, at);
            for (size_t p; (p = line.find(".N.")) != std::string::npos;) line.replace(p, 3, "." + number + ".");
            expected += line + "\n";
        }
        expected += "The conversion process completes successfully... \n";
        EXPECT_EQ(expected, r.out) << c.label;
    }
}
