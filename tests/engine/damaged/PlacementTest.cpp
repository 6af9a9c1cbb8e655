// How the tool puts its outputs in place: a run that fails, before or during
// the moves, gives back every file that was there before it; a run killed at
// any moment leaves a ".tmp" file once anything is under an output name; any
// name the file system takes works.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "ToolRun.h"
#include "engine/OutputRefusals.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace testsupport;

namespace {

// Exit status of recording status -202 (the file cannot be created).
int const kCannotCreate = 256 - 202;


bool isTemporary(std::string const& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// One directory with the input and the files a user had before the run.
class RunDir {
public:
    explicit RunDir(std::map<std::string, std::string> const& before) : m_before(before) {
        m_path = damaged::makeDir("unfrag-placement");
        writeTwoChunkInput(m_path + "/in.mp4");
        for (auto const& file : before) {
            std::string const path = m_path + "/" + file.first;
            FILE* f = std::fopen(path.c_str(), "wb");
            if (f != nullptr) {
                std::fwrite(file.second.data(), 1, file.second.size(), f);
                std::fclose(f);
            }
        }
    }
    ~RunDir() {
        ::rmdir((m_path + "/out.smil").c_str());
        damaged::removeDir(m_path);
    }

    std::string const& path() const { return m_path; }
    std::string operator/(std::string const& name) const { return m_path + "/" + name; }
    std::vector<std::string> names() const { return testsupport::namesIn(m_path); }
    std::string read(std::string const& name) const { return testproc::readFile(*this / name); }

    // Every file that was there before the run has its bytes under its name,
    // or (with --force, once the moves began) under a temporary name.
    std::string lostFiles(bool heldBackToo) const {
        std::string lost;
        for (auto const& file : m_before) {
            bool found = read(file.first) == file.second;
            for (auto const& name : names()) {
                found = found || (heldBackToo && isTemporary(name) && read(name) == file.second);
            }
            if (!found) lost += file.first + " ";
        }
        return lost;
    }

private:
    std::map<std::string, std::string> m_before;
    std::string m_path;
};

std::vector<std::string> splitArgs(RunDir const& dir, bool force) {
    std::vector<std::string> args{"-s", "-i", dir / "in.mp4", "-o", dir / "out.mp4"};
    if (force) args.insert(args.begin(), "-f");
    return args;
}

std::map<std::string, std::string> const kOldOutputs{{"out_1.mp4", "old chunk 1"}, {"out.smil", "old playlist"}};

// strace, failing the Nth call of a system call of the tool as asked.
std::vector<std::string> injecting(std::string const& call, std::string const& what, int n) {
    return damaged::underStrace(
        {"-f", "-o", "/dev/null", "-e", "inject=" + call + ":" + what + ":when=" + std::to_string(n)});
}

}  // namespace

TEST(Placement, ForcedRunThatCannotWriteThePlaylistKeepsTheOldChunk) {
    RunDir dir(std::map<std::string, std::string>{{"out_1.mp4", "old chunk 1"}});
    ASSERT_EQ(0, ::mkdir((dir / "out.smil").c_str(), 0755));
    damaged::ToolRun run = damaged::runTool(splitArgs(dir, true));
    EXPECT_EQ(kCannotCreate, run.exitCode) << run.out;
    // Refused before any work: the directory cannot be replaced.
    EXPECT_NE(std::string::npos, run.out.find(orx::mp4::kOutputNamesDirectory)) << run.out;
    EXPECT_EQ("old chunk 1", dir.read("out_1.mp4"));
    EXPECT_EQ((std::vector<std::string>{"in.mp4", "out.smil", "out_1.mp4"}), dir.names());
}

TEST(Placement, NamesNearTheLengthLimitWork) {
    std::string const stem(246, 'n');  // "<stem>.mp4" is 250 bytes
    for (bool split : {false, true}) {
        RunDir dir(std::map<std::string, std::string>{});
        std::vector<std::string> args{"-i", dir / "in.mp4", "-o", dir / (stem + ".mp4")};
        if (split) args.insert(args.begin(), "-s");
        damaged::ToolRun run = damaged::runTool(args);
        EXPECT_EQ(0, run.exitCode) << run.out;
        std::vector<std::string> expected{"in.mp4"};
        if (split) {
            expected.push_back(stem + ".smil");
            expected.push_back(stem + "_1.mp4");
            expected.push_back(stem + "_2.mp4");
        } else {
            expected.push_back(stem + ".mp4");
        }
        EXPECT_EQ(expected, dir.names()) << (split ? "split" : "plain");
    }
}

// A taken name whose numbered form no longer fits the length limit fails the
// run at once, saying why, with the user's file as it was and nothing left.
TEST(Placement, TakenNameWithNoRoomForANumberFailsSayingWhy) {
    std::string const name = std::string(251, 'n') + ".mp4";
    RunDir dir(std::map<std::string, std::string>{{name, "the user's file"}});
    damaged::ToolRun run = damaged::runTool({"-i", dir / "in.mp4", "-o", dir / name});
    EXPECT_EQ(kCannotCreate, run.exitCode) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("File name too long")) << run.out;
    EXPECT_EQ("the user's file", dir.read(name));
    EXPECT_EQ((std::vector<std::string>{"in.mp4", name}), dir.names());
}

// Without --force the file under a taken name is left alone, and lends the
// output that takes another name neither its owner nor its mode: the output
// is the user's own, also where that file is another user's in a shared
// directory.
TEST(Placement, AnOutputMovedToAnotherNameIsTheUsersOwn) {
    if (!testsupport::canRunAsOtherUser()) {
        GTEST_SKIP() << "needs root to make a file of another user and to run as another user";
    }
    mode_t const old = ::umask(022);
    for (bool asOther : {false, true}) {
        RunDir dir(std::map<std::string, std::string>{{"out.mp4", "another user's file"}});
        ASSERT_EQ(0, ::chmod(dir.path().c_str(), 01777));
        ASSERT_EQ(0, ::chmod((dir / "in.mp4").c_str(), 0644));
        ASSERT_EQ(0, ::chown((dir / "out.mp4").c_str(), testsupport::kOwnerUid, testsupport::kOwnerGid));
        ASSERT_EQ(0, ::chmod((dir / "out.mp4").c_str(), 0600));
        std::vector<std::string> const args{"-i", dir / "in.mp4", "-o", dir / "out.mp4"};
        int const status = asOther ? testsupport::runAsOtherUser([&] { return damaged::runTool(args).exitCode; })
                                   : damaged::runTool(args).exitCode;
        std::string const what = asOther ? "another user" : "root";
        EXPECT_EQ(0, status) << what;
        EXPECT_EQ("another user's file", dir.read("out.mp4")) << what;
        std::vector<std::string> const names = dir.names();
        ASSERT_EQ(3u, names.size()) << what;
        std::string const made = names[0] == "in.mp4" || names[0] == "out.mp4" ? names[1] : names[0];
        struct stat st;
        ASSERT_EQ(0, ::stat((dir / made).c_str(), &st)) << made;
        EXPECT_EQ(asOther ? testsupport::kOtherUid : ::getuid(), st.st_uid) << what;
        EXPECT_EQ(0644u, st.st_mode & 07777u) << what;
    }
    ::umask(old);
}

// Links at the output names: with --force a chain of links (relative, into
// another directory) leads to the file replaced, and the links stay; a loop or
// a link into a missing directory fails as an open would, with its reason and
// nothing left. Without --force a link is a taken name like any other.
TEST(Placement, LinksAtTheOutputNamesAreFollowedOnlyWithForce) {
    struct Case {
        char const* label;
        char const* link;     // "out.smil" names this
        bool force;
        char const* failure;  // the reason line, or nullptr when the run succeeds
    } const cases[] = {
        {"into a missing directory", "nowhere/out.smil", false, nullptr},
        {"into a missing directory, --force", "nowhere/out.smil", true, "No such file or directory"},
        {"a loop, --force", "out.smil", true, "Too many levels of symbolic links"},
        {"a chain into another directory, --force", "sub/link", true, nullptr},
    };
    for (Case const& c : cases) {
        RunDir dir(std::map<std::string, std::string>{});
        ASSERT_EQ(0, ::mkdir((dir / "sub").c_str(), 0755));
        ASSERT_EQ(0, ::symlink("../real/playlist", (dir / "sub/link").c_str()));
        ASSERT_EQ(0, ::mkdir((dir / "real").c_str(), 0755));
        ASSERT_EQ(0, ::symlink(c.link, (dir / "out.smil").c_str()));
        damaged::ToolRun run = damaged::runTool(splitArgs(dir, c.force));
        std::vector<std::string> names = dir.names();
        struct stat st;
        ASSERT_EQ(0, ::lstat((dir / "out.smil").c_str(), &st)) << c.label;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.label << ": the link stays";
        if (c.failure != nullptr) {
            EXPECT_EQ(kCannotCreate, run.exitCode) << c.label << "\n" << run.out;
            EXPECT_EQ(c.failure, damaged::lastLine(run.out)) << c.label;
            EXPECT_EQ((std::vector<std::string>{"in.mp4", "out.smil", "real", "sub"}), names) << c.label;
            continue;
        }
        EXPECT_EQ(0, run.exitCode) << c.label << "\n" << run.out;
        if (c.force) {
            EXPECT_NE(std::string::npos, dir.read("real/playlist").find("out_2.mp4")) << c.label;
            EXPECT_EQ(std::vector<std::string>{"playlist"}, testsupport::namesIn(dir / "real")) << c.label;
        } else {
            EXPECT_EQ(7u, names.size()) << c.label << ": a numbered playlist beside the link";
        }
    }
}

// A read-only file given with --force is replaced and stays read-only; a
// read-only file system takes nothing and says why.
TEST(Placement, ReadOnlyOutputs) {
    RunDir dir(std::map<std::string, std::string>{{"out.mp4", "old"}});
    ASSERT_EQ(0, ::chmod((dir / "out.mp4").c_str(), 0444));
    damaged::ToolRun run = damaged::runTool({"-f", "-i", dir / "in.mp4", "-o", dir / "out.mp4"});
    EXPECT_EQ(0, run.exitCode) << run.out;
    EXPECT_NE("old", dir.read("out.mp4"));
    struct stat st;
    ASSERT_EQ(0, ::stat((dir / "out.mp4").c_str(), &st));
    EXPECT_EQ(0444u, st.st_mode & 07777u);

    ASSERT_EQ(0, ::mkdir((dir / "ro").c_str(), 0755));
    if (::mount("tmpfs", (dir / "ro").c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a read-only file system here: " << std::strerror(errno);
    }
    for (bool split : {false, true}) {
        std::vector<std::string> args{"-i", dir / "in.mp4", "-o", dir / "ro/out.mp4"};
        if (split) args.insert(args.begin(), "-s");
        run = damaged::runTool(args);
        EXPECT_EQ(kCannotCreate, run.exitCode) << run.out;
        EXPECT_EQ("Read-only file system", damaged::lastLine(run.out));
    }
    ::umount((dir / "ro").c_str());
}

// New outputs are readable as any file the user creates (0666 less the
// umask): a playlist and chunks served to players must not be private.
TEST(Placement, NewOutputsGetTheUsualPermissions) {
    mode_t const old = ::umask(022);
    for (bool split : {false, true}) {
        RunDir dir(std::map<std::string, std::string>{});
        std::vector<std::string> args{"-i", dir / "in.mp4", "-o", dir / "out.mp4"};
        if (split) args.insert(args.begin(), "-s");
        damaged::ToolRun run = damaged::runTool(args);
        EXPECT_EQ(0, run.exitCode) << run.out;
        for (auto const& name : dir.names()) {
            if (name == "in.mp4") continue;
            struct stat st;
            ASSERT_EQ(0, ::stat((dir / name).c_str(), &st)) << name;
            EXPECT_EQ(0644u, st.st_mode & 0777u) << name;
        }
    }
    ::umask(old);
}

// Every move of the run fails in turn: the run ends with the reason, and
// every file is as it was before the run, nothing else left. A terminating
// signal that comes with the failure waits until every move is taken back:
// its clean-up never finds a file of the user's still held back.
TEST(Placement, AFailedMoveGivesEveryFileBack) {
    std::string const missing = damaged::straceMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (bool signalled : {false, true}) {
        for (bool force : {false, true}) {
            for (int n = 1;; ++n) {
                RunDir dir(kOldOutputs);
                std::string const fault = signalled ? "error=EIO:signal=SIGTERM" : "error=EIO";
                damaged::ToolRun run = damaged::runToolUnder(injecting("renameat2", fault, n), splitArgs(dir, force));
                std::string const label = fault + (force ? " -f" : "") + " move " + std::to_string(n);
                if (run.exitCode == 0) {
                    EXPECT_GT(n, 1) << "the moves were never reached";
                    break;
                }
                if (signalled) {
                    EXPECT_EQ(SIGTERM, run.signal) << label << run.out;
                } else {
                    EXPECT_EQ(kCannotCreate, run.exitCode) << label << run.out;
                }
                EXPECT_EQ("", dir.lostFiles(false)) << label;
                EXPECT_EQ((std::vector<std::string>{"in.mp4", "out.smil", "out_1.mp4"}), dir.names()) << label;
                ASSERT_LT(n, 20) << "more moves than a two-chunk run makes";
            }
        }
    }
}

namespace {

// The last component of the path that begins at `from` in a trace line,
// up to the first of `ends`.
std::string leafAt(std::string const& line, size_t from, char const* ends) {
    size_t const end = line.find_first_of(ends, from);
    std::string const path = line.substr(from, end == std::string::npos ? std::string::npos : end - from);
    size_t const slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a run forced to disk and what it exchanged with a file there, by the
// temporary names, in the order of the trace (strace -y).
struct SyncsAndExchanges {
    std::vector<std::string> synced;
    std::vector<std::string> exchanged;
    bool eachSyncedFirst = true;
};

SyncsAndExchanges syncsAndExchanges(std::string const& trace) {
    SyncsAndExchanges found;
    std::ifstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        // Each line begins with the number of the process (strace -f).
        line.erase(0, line.find_first_not_of("0123456789 "));
        if (line.rfind("fsync(", 0) == 0 || line.rfind("fdatasync(", 0) == 0) {
            found.synced.push_back(leafAt(line, line.find('<') + 1, ">"));
        } else if (line.rfind("renameat2(", 0) == 0 && line.find("RENAME_EXCHANGE") != std::string::npos) {
            std::string const from = leafAt(line, line.find('"') + 1, "\"");
            found.exchanged.push_back(from);
            bool synced = false;
            for (auto const& name : found.synced) synced = synced || name == from;
            found.eachSyncedFirst = found.eachSyncedFirst && synced;
        }
    }
    return found;
}

}  // namespace

// A file that --force replaces is the user's data: the new file is on disk
// before it takes that name, so that a power cut leaves the old file or the
// whole new one. Outputs that take free names are not synced, as a copy's
// are not: the common run pays nothing.
TEST(Placement, AReplacedFileGivesWayOnlyToANewFileOnDisk) {
    std::string const missing = damaged::straceMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    std::string const traceDir = damaged::makeDir("unfrag-sync-trace");
    std::string const trace = traceDir + "/trace.txt";
    struct Case {
        char const* label;
        std::map<std::string, std::string> before;
        bool force;
        size_t replaced;
    } const cases[] = {
        {"--force over a chunk and the playlist", kOldOutputs, true, 2},
        {"--force, no file there", {}, true, 0},
        {"files there, no --force", kOldOutputs, false, 0},
    };
    for (Case const& c : cases) {
        RunDir dir(c.before);
        damaged::ToolRun run = damaged::runToolUnder(
            damaged::underStrace({"-f", "-y", "-e", "trace=fsync,fdatasync,renameat2", "-o", trace}),
            splitArgs(dir, c.force));
        ASSERT_EQ(0, run.exitCode) << c.label << "\n" << run.out;
        SyncsAndExchanges const found = syncsAndExchanges(trace);
        EXPECT_EQ(c.replaced, found.exchanged.size()) << c.label;
        EXPECT_EQ(found.exchanged, found.synced) << c.label << ": only files that replace one are synced";
        EXPECT_TRUE(found.eachSyncedFirst) << c.label;
    }
    damaged::removeDir(traceDir);
}

// A sync that fails leaves the replaced file where it is: the run fails with
// the reason and gives every file back.
TEST(Placement, AFailedSyncKeepsTheReplacedFile) {
    std::string const missing = damaged::straceMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (int n : {1, 2}) {
        RunDir dir(kOldOutputs);
        damaged::ToolRun run = damaged::runToolUnder(injecting("fsync", "error=EIO", n), splitArgs(dir, true));
        std::string const label = "sync " + std::to_string(n);
        EXPECT_EQ(kCannotCreate, run.exitCode) << label << "\n" << run.out;
        EXPECT_EQ("Input/output error", damaged::lastLine(run.out)) << label;
        EXPECT_EQ("", dir.lostFiles(false)) << label;
        EXPECT_EQ((std::vector<std::string>{"in.mp4", "out.smil", "out_1.mp4"}), dir.names()) << label;
    }
}

// A kill at each open and at each move of a two-chunk split run: once a new
// file is under an output name, a ".tmp" file shows that the run did not
// end; no file of the user's is lost (with --force a replaced one may wait
// under a ".tmp" name).
TEST(Placement, AKilledRunAlwaysShowsItDidNotEnd) {
    std::string const missing = damaged::straceMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (char const* call : {"openat", "renameat2"}) {
        for (bool force : {false, true}) {
            for (int n = 1;; ++n) {
                RunDir dir(kOldOutputs);
                damaged::ToolRun run =
                    damaged::runToolUnder(injecting(call, "signal=SIGKILL", n), splitArgs(dir, force));
                std::string const label = std::string(call) + (force ? " -f" : "") + " #" + std::to_string(n);
                if (run.exitCode == 0) break;
                ASSERT_EQ(SIGKILL, run.signal) << label << run.out;
                size_t temporaries = 0;
                size_t newOutputs = 0;
                for (auto const& name : dir.names()) {
                    if (isTemporary(name)) {
                        ++temporaries;
                    } else if (name != "in.mp4" && (kOldOutputs.count(name) == 0 || dir.read(name) != kOldOutputs.at(name))) {
                        ++newOutputs;
                    }
                }
                EXPECT_TRUE(newOutputs == 0 || temporaries > 0) << label;
                EXPECT_EQ("", dir.lostFiles(force)) << label;
                ASSERT_LT(n, 200) << "more calls than a two-chunk run makes";
            }
        }
    }
}

// Each output is written through the descriptor that created it: its
// temporary name is opened once, by the exclusive creation, and never again
// (the name could lead to another file by then).
TEST(Placement, EveryOutputIsOpenedOnlyByTheCallThatCreatesIt) {
    std::string const missing = damaged::straceMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    RunDir dir(std::map<std::string, std::string>{});
    std::string const trace = dir / "trace.txt";
    damaged::ToolRun run = damaged::runToolUnder(
        damaged::underStrace({"-f", "-e", "trace=openat", "-o", trace}),
        splitArgs(dir, false));
    ASSERT_EQ(0, run.exitCode) << run.out;
    std::map<std::string, int> opens;
    std::ifstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        size_t const end = line.find(".tmp\"");
        if (end == std::string::npos) continue;
        size_t const start = line.rfind('"', end);
        std::string const name = line.substr(start + 1, end + 4 - start - 1);
        ++opens[name];
        EXPECT_NE(std::string::npos, line.find("O_EXCL")) << line;
    }
    EXPECT_EQ(3u, opens.size()) << "two chunks and the playlist";
    for (auto const& open : opens) EXPECT_EQ(1, open.second) << open.first;
    ::unlink(trace.c_str());
}
