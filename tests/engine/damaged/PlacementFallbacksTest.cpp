// A forced split over an earlier set is put in place whole on every file
// system: where the system cannot exchange two names (NFS and many FUSE file
// systems refuse RENAME_EXCHANGE with EINVAL, older kernels with ENOSYS) as
// where it can, a run whose moves fail leaves the earlier set, one that
// succeeds the new one, and every file that is neither is named on a
// `Warning:` line. strace makes the file system refuse the exchange and
// fails one move call after another.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace damaged;

namespace {

int const kChunks = 4;

std::map<std::string, std::string> const kEarlierSet{{"out_1.mp4", "old chunk 1"},
                                                     {"out_2.mp4", "old chunk 2"},
                                                     {"out_3.mp4", "old chunk 3"},
                                                     {"out_4.mp4", "old chunk 4"},
                                                     {"out.smil", "old playlist"}};

// The strace arguments that make the file system refuse to exchange two
// names (and to rename without replacing) with this error, or none.
std::vector<std::string> fileSystem(bool exchanges, std::string const& refusal = "EINVAL") {
    if (exchanges) return {};
    return {"-e", "inject=renameat2:error=" + refusal};
}

std::vector<std::string> plus(std::vector<std::string> faults, std::vector<std::string> const& more) {
    faults.insert(faults.end(), more.begin(), more.end());
    return faults;
}

class PlacementFallbacks : public ::testing::Test {
protected:
    void SetUp() override {
        std::string const missing = straceMissing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        m_dir = makeDir("unfrag-fallbacks");
        ASSERT_FALSE(m_dir.empty());
        chunkInput(kChunks).writeTo(at("in.mp4"));
    }
    void TearDown() override { testproc::removeTree(m_dir); }

    std::string at(std::string const& name) const { return m_dir + "/" + name; }

    void writeEarlierSet() {
        for (auto const& name : testsupport::namesIn(m_dir)) {
            if (name != "in.mp4") ::unlink(at(name).c_str());
        }
        for (auto const& file : kEarlierSet) {
            testsupport::writeFile(at(file.first), testsupport::Bytes(file.second.begin(), file.second.end()));
        }
    }

    ToolRun forcedSplit(std::vector<std::string> const& faults) {
        writeEarlierSet();
        std::vector<std::string> strace{"-f", "-o", "/dev/null"};
        strace.insert(strace.end(), faults.begin(), faults.end());
        return runToolUnder(underStrace(strace), {"-f", "-s", "-i", at("in.mp4"), "-o", at("out.mp4")});
    }

    // A run leaves the earlier set (it failed) or the new one (it
    // succeeded), and names every other file it leaves, an earlier file
    // not under its name among them, each with the reason given (when one
    // is), never with an error that only a later step of the clean-up met.
    void expectOneSetAndEveryOtherFileNamed(ToolRun const& run, std::string const& label,
                                            std::string const& reason = "") {
        bool const succeeded = run.exitCode == 0;
        if (!succeeded) {
            EXPECT_EQ(256 - 202, run.exitCode) << label << "\n" << run.out;
        }
        std::map<std::string, std::string> const named = leftFilesNamed(run.out);
        std::map<std::string, std::string> bytes;
        for (auto const& name : testsupport::namesIn(m_dir)) {
            if (name != "in.mp4") bytes[name] = testproc::readFile(at(name));
        }
        for (auto const& file : kEarlierSet) {
            auto const there = bytes.find(file.first);
            bool const earlier = there != bytes.end() && there->second == file.second;
            if (succeeded) {
                EXPECT_TRUE(there != bytes.end() && !earlier) << label << ": no new " << file.first << "\n" << run.out;
                continue;
            }
            if (earlier) continue;
            // Not under its name: under a name that a warning gives.
            bool kept = false;
            for (auto const& name : bytes) {
                kept = kept || (name.second == file.second && named.count(at(name.first)) > 0);
            }
            EXPECT_TRUE(kept) << label << ": the earlier " << file.first << " is lost or left without a word\n"
                              << run.out;
        }
        size_t left = 0;
        for (auto const& file : bytes) {
            auto const earlier = kEarlierSet.find(file.first);
            bool const inSet = earlier != kEarlierSet.end() && (succeeded ? earlier->second != file.second
                                                                           : earlier->second == file.second);
            if (inSet) continue;
            ++left;
            EXPECT_EQ(1u, named.count(at(file.first)))
                << label << ": " << file.first << " is left without a word\n" << run.out;
        }
        EXPECT_EQ(left, named.size()) << label << ": a warning names a file that is not there\n" << run.out;
        for (auto const& line : named) {
            if (reason.empty()) break;
            EXPECT_NE(std::string::npos, line.second.find("(" + reason + ")")) << label << ": " << line.second;
        }
    }

    // How often the tool makes each traced call in a forced split over the
    // earlier set that succeeds, before its moves and in all, and at which
    // counts the calls listed in `numbered` (a call and a text its line
    // holds) come.
    struct Calls {
        std::map<std::string, int> before;
        std::map<std::string, int> total;
        std::map<std::string, std::vector<int>> numbered;
    };
    Calls traceCalls(bool exchanges, std::vector<std::string> const& calls,
                     std::map<std::string, std::string> const& numbered = {}) {
        std::string const log = at("trace.log");
        // The moves are told by the first rename, the writing by its writes.
        std::string trace = "trace=write,renameat2,renameat";
        for (auto const& call : calls) trace += "," + call;
        writeEarlierSet();
        std::vector<std::string> strace = plus({"-f", "-o", log, "-e", trace}, fileSystem(exchanges));
        ToolRun const traced =
            runToolUnder(underStrace(strace), {"-f", "-s", "-i", at("in.mp4"), "-o", at("out.mp4")});
        EXPECT_EQ(0, traced.exitCode) << traced.out;
        Calls counted;
        bool moving = false;
        std::ifstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            line.erase(0, line.find_first_not_of("0123456789 "));
            std::string const call = line.substr(0, line.find('('));
            moving = moving || call == "renameat2" || call == "renameat";
            // The moves begin once the last output, the playlist, is
            // written: a look before that belongs to the writing.
            if (call == "write" && !moving) counted.before["looks"] = counted.total["newfstatat"];
            ++counted.total[call];
            if (!moving) ++counted.before[call];
            auto const number = numbered.find(call);
            if (number != numbered.end() && line.find(number->second) != std::string::npos) {
                counted.numbered[call].push_back(counted.total[call]);
            }
        }
        ::unlink(log.c_str());
        return counted;
    }

    std::string m_dir;
};

}  // namespace

// The case that lost the earlier set: the third move fails where the file
// system cannot exchange names. The take-back gives every earlier file its
// name back; where the disk fails from there on, what cannot go back is
// named where it stays. Moves that all go through replace the earlier set
// whole, with the exchange or without it, and leave nothing else.
TEST_F(PlacementFallbacks, AForcedSplitWithoutExchangeLeavesOneSet) {
    struct Case {
        char const* label;
        std::vector<std::string> fileSystem;
        std::vector<std::string> faults;
        bool succeeds;
        bool nothingElseLeft;
    } const cases[] = {
        {"the third rename fails", fileSystem(false), {"-e", "inject=renameat:error=EIO:when=3"}, false, true},
        {"the third link fails", fileSystem(false), {"-e", "inject=linkat:error=EIO:when=3"}, false, true},
        {"an older kernel, the third rename fails", fileSystem(false, "ENOSYS"),
         {"-e", "inject=renameat:error=EIO:when=3"}, false, true},
        {"every rename from the third on fails, every removal too", fileSystem(false),
         {"-e", "inject=renameat:error=EIO:when=3+", "-e", "inject=unlink,unlinkat:error=EIO:when=1+"}, false, false},
        {"every move goes through", fileSystem(false), {}, true, true},
        {"every move goes through, with the exchange", fileSystem(true), {}, true, true},
    };
    for (auto const& c : cases) {
        ToolRun const run = forcedSplit(plus(c.fileSystem, c.faults));
        EXPECT_EQ(c.succeeds, run.exitCode == 0) << c.label << "\n" << run.out;
        expectOneSetAndEveryOtherFileNamed(run, c.label);
        if (c.nothingElseLeft) {
            std::vector<std::string> names{"in.mp4"};
            for (auto const& file : kEarlierSet) names.push_back(file.first);
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, testsupport::namesIn(m_dir)) << c.label << "\n" << run.out;
        }
    }
}

namespace {

std::vector<std::string> const kMoveCalls{"renameat2", "renameat", "linkat", "unlinkat", "openat"};

}  // namespace

// Every call that puts a file of a forced 4-chunk split in place or takes
// one back fails in turn, alone, and with every removal after it failing
// too, with the exchange and without it.
TEST_F(PlacementFallbacks, EveryFailedMoveCallLeavesOneSetAndNamesTheRest) {
    int succeeded = 0;
    int failed = 0;
    for (bool exchanges : {true, false}) {
        Calls calls = traceCalls(exchanges, kMoveCalls);
        ASSERT_FALSE(HasFailure());
        for (auto const& call : kMoveCalls) {
            if (call == "renameat2" && !exchanges) continue;
            for (int n = calls.before[call] + 1; n <= calls.total[call]; ++n) {
                std::string const fault = "inject=" + call + ":error=EIO:when=" + std::to_string(n);
                for (bool removalsFail : {false, true}) {
                    std::vector<std::string> faults = plus(fileSystem(exchanges), {"-e", fault});
                    if (removalsFail) {
                        std::string const from = std::to_string(call == "unlinkat" ? n : calls.before["unlinkat"] + 1);
                        faults = plus(faults, {"-e", "inject=unlinkat:error=EIO:when=" + from + "+"});
                        if (call == "unlinkat") faults.erase(faults.end() - 4, faults.end() - 2);
                    }
                    std::string const label = std::string(exchanges ? "exchange" : "no exchange") + ", " + call +
                                              " " + std::to_string(n) + (removalsFail ? ", removals fail" : "");
                    ToolRun const run = forcedSplit(faults);
                    ++(run.exitCode == 0 ? succeeded : failed);
                    expectOneSetAndEveryOtherFileNamed(run, label, "Input/output error");
                }
            }
        }
    }
    // Both ends were met: moves that failed, and failures that came late
    // enough for the run to succeed.
    EXPECT_GT(succeeded, 0);
    EXPECT_GT(failed, 0);
}

// Where the file system has no rename that refuses to replace, a move to a
// free name is a link and an unlink; an unlink that fails leaves the
// temporary name as a second name of the output. The run still succeeds,
// and names it: a temporary name beside an output would otherwise pass for
// a run that did not end.
TEST_F(PlacementFallbacks, ASecondNameThatCannotBeRemovedIsNamed) {
    for (bool split : {false, true}) {
        for (auto const& name : testsupport::namesIn(m_dir)) {
            if (name != "in.mp4") ::unlink(at(name).c_str());
        }
        std::vector<std::string> args{"-i", at("in.mp4"), "-o", at("out.mp4")};
        if (split) args.push_back("-s");
        ToolRun const run = runToolUnder(
            underStrace(plus({"-f", "-o", "/dev/null"},
                             plus(fileSystem(false), {"-e", "inject=unlink,unlinkat:error=EIO:when=1+"}))),
            args);
        std::string const label = split ? "split" : "flat";
        ASSERT_EQ(0, run.exitCode) << label << "\n" << run.out;
        std::map<std::string, std::string> const named = leftFilesNamed(run.out);
        size_t temporaries = 0;
        for (auto const& name : testsupport::namesIn(m_dir)) {
            size_t const suffix = name.find(".mp4.") != std::string::npos ? name.find(".mp4.") + 4 : name.find(".smil.") + 5;
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0) continue;
            ++temporaries;
            std::string const output = name.substr(0, suffix);
            auto const line = named.find(at(name));
            ASSERT_TRUE(line != named.end()) << label << ": " << name << " is left without a word\n" << run.out;
            EXPECT_EQ("Warning:\tA second name of " + at(output) +
                          " could not be removed (Input/output error); it is left as " + at(name),
                      line->second);
            struct stat first;
            struct stat second;
            ASSERT_EQ(0, ::stat(at(output).c_str(), &first)) << label << ": " << output;
            ASSERT_EQ(0, ::stat(at(name).c_str(), &second)) << label << ": " << name;
            EXPECT_EQ(first.st_ino, second.st_ino) << label << ": " << name << " is not a name of " << output;
        }
        EXPECT_EQ(split ? kChunks + 1u : 1u, temporaries) << label;
        EXPECT_EQ(temporaries, named.size()) << label << "\n" << run.out;
    }
}

// A look at a name that fails is no answer. Where the looks fail from the
// third chunk's move on, the take-back cannot tell whether each name it
// placed still holds the new chunk: it moves nothing back, and names both
// files, the new chunk as one of an unfinished set, with the error the run
// met (not the "File exists" of a move back over a name it took for
// another's).
TEST_F(PlacementFallbacks, ALookThatFailsDuringTheMovesIsNoAnswer) {
    for (bool exchanges : {true, false}) {
        Calls const calls = traceCalls(exchanges, {"newfstatat"}, {{"newfstatat", "\"out_3.mp4\""}});
        ASSERT_FALSE(HasFailure());
        // The first look at out_3.mp4 once the playlist is written: its move.
        int third = 0;
        for (int n : calls.numbered.at("newfstatat")) {
            if (third == 0 && n > calls.before.at("looks")) third = n;
        }
        ASSERT_GT(third, 0);
        for (auto const& error : {std::make_pair("EACCES", "Permission denied"),
                                  std::make_pair("EIO", "Input/output error")}) {
            std::string const label = std::string(exchanges ? "exchange, " : "no exchange, ") + error.first;
            ToolRun const run = forcedSplit(plus(
                fileSystem(exchanges), {"-e", "inject=newfstatat:error=" + std::string(error.first) + ":when=" +
                                                  std::to_string(third) + "+"}));
            EXPECT_EQ(256 - 202, run.exitCode) << label << "\n" << run.out;
            EXPECT_EQ(std::string::npos, run.out.find("File exists")) << label << "\n" << run.out;
            expectOneSetAndEveryOtherFileNamed(run, label, error.second);
            std::map<std::string, std::string> const named = leftFilesNamed(run.out);
            for (auto const& chunk : {"out_1.mp4", "out_2.mp4"}) {
                auto const line = named.find(at(chunk));
                ASSERT_TRUE(line != named.end()) << label << ": the new " << chunk << " is not named\n" << run.out;
                EXPECT_NE(std::string::npos, line->second.find(kUnfinishedSet)) << label << ": " << line->second;
            }
        }
    }
}

// A temporary file whose set-up failed (the mode of the file it replaces
// refused, or no descriptor left to hold it by) and that cannot be removed
// is named like every other file the run leaves.
TEST_F(PlacementFallbacks, ATemporaryFileWhoseSetUpFailedIsNamed) {
    Calls const calls = traceCalls(true, {"fchmod", "fcntl"}, {{"fchmod", ""}, {"fcntl", "F_DUPFD_CLOEXEC"}});
    ASSERT_FALSE(HasFailure());
    struct Case {
        char const* call;
        char const* error;
        char const* said;
    } const cases[] = {{"fchmod", "EPERM", "Operation not permitted"}, {"fcntl", "EMFILE", "Too many open files"}};
    for (auto const& c : cases) {
        ASSERT_EQ(kChunks + 1u, calls.numbered.at(c.call).size()) << c.call;
        // The third chunk's.
        int const n = calls.numbered.at(c.call)[2];
        std::string const label = std::string(c.call) + " " + c.error;
        ToolRun const run =
            forcedSplit({"-e", "inject=" + std::string(c.call) + ":error=" + c.error + ":when=" + std::to_string(n),
                         "-e", "inject=unlinkat:error=EIO:when=1+"});
        EXPECT_EQ(256 - 202, run.exitCode) << label << "\n" << run.out;
        EXPECT_NE(std::string::npos, run.out.find(std::string("\n") + c.said + "\n")) << label << "\n" << run.out;
        expectOneSetAndEveryOtherFileNamed(run, label, "Input/output error");
        bool named = false;
        for (auto const& line : leftFilesNamed(run.out)) {
            named = named || line.second.find("A file this run made for " + at("out_3.mp4") + " could not be removed") !=
                                 std::string::npos;
        }
        EXPECT_TRUE(named) << label << ": the temporary file of out_3.mp4 is not named\n" << run.out;
    }
}

// Every look of the moves fails from its step on, with the exchange and
// without it, alone and with every removal after it failing too; and the
// set-up of each temporary file fails, with every removal failing.
TEST_F(PlacementFallbacks, EveryFailedLookOrSetUpLeavesOneSetAndNamesTheRest) {
    for (bool exchanges : {true, false}) {
        Calls const calls = traceCalls(exchanges, {"newfstatat", "unlinkat"});
        ASSERT_FALSE(HasFailure());
        for (int n = calls.before.at("looks") + 1; n <= calls.total.at("newfstatat"); ++n) {
            for (bool removalsFail : {false, true}) {
                std::vector<std::string> faults =
                    plus(fileSystem(exchanges), {"-e", "inject=newfstatat:error=EIO:when=" + std::to_string(n) + "+"});
                if (removalsFail) {
                    int const from = calls.before.count("unlinkat") ? calls.before.at("unlinkat") + 1 : 1;
                    faults = plus(faults, {"-e", "inject=unlinkat:error=EIO:when=" + std::to_string(from) + "+"});
                }
                std::string const label = std::string(exchanges ? "exchange" : "no exchange") + ", looks fail from " +
                                          std::to_string(n) + (removalsFail ? ", removals fail" : "");
                expectOneSetAndEveryOtherFileNamed(forcedSplit(faults), label, "Input/output error");
            }
        }
    }
    Calls const setUp = traceCalls(true, {"fchmod", "fcntl"}, {{"fchmod", ""}, {"fcntl", "F_DUPFD_CLOEXEC"}});
    ASSERT_FALSE(HasFailure());
    for (auto const& call : {"fchmod", "fcntl"}) {
        for (int n : setUp.numbered.at(call)) {
            std::string const label = std::string(call) + " " + std::to_string(n) + ", removals fail";
            ToolRun const run = forcedSplit({"-e", "inject=" + std::string(call) + ":error=EIO:when=" + std::to_string(n),
                                             "-e", "inject=unlinkat:error=EIO:when=1+"});
            EXPECT_NE(0, run.exitCode) << label << "\n" << run.out;
            expectOneSetAndEveryOtherFileNamed(run, label, "Input/output error");
        }
    }
}
