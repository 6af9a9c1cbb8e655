// A child is started by its program's name and handed its arguments as the
// system's bytes: the bytes ED B3 AD (an encoded surrogate, not UTF-8) and the
// byte ED stay two names on the way.

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/NBProcess.h"
#include "core/NBSystemPath.h"
#include "tests/support/ScratchDir.h"

namespace {

std::string const kEncodedSurrogate = "\xed\xb3\xad";
std::string const kLoneByte = "\xed";

NBString pathOf(std::string const& bytes) { return NBSystemPath::toNBString(bytes.c_str(), bytes.size()); }

class SpawnNames : public testing::Test {
protected:
    // A script, named by `name`, that writes its tag and then its arguments,
    // one a line, to "<tag>.out".
    void makeScript(std::string const& name, std::string const& tag) {
        std::string const script = m_dir.path() + "/" + name;
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' " << tag << " \"$@\" > '" << m_dir.path() << "/" << tag
                              << ".out'\n";
        ASSERT_EQ(0, ::chmod(script.c_str(), 0755));
    }

    std::string run(std::string const& program, NBString const& arguments) {
        int const pid = nbCreateProcess(pathOf(m_dir.path() + "/" + program).c_str(), arguments.c_str());
        if (pid <= 0) {
            return "<not started>";
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "<failed>";
    }

    std::string output(std::string const& tag) const {
        std::ifstream in(m_dir.path() + "/" + tag + ".out");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    testsupport::ScratchDir m_dir{"unfrag-spawn"};
};

TEST_F(SpawnNames, ProgramAndArgumentsKeepTheirBytes) {
    ASSERT_FALSE(m_dir.path().empty());
    makeScript(kEncodedSurrogate, "surrogate");
    makeScript(kLoneByte, "lone");
    NBString const arguments = pathOf(kEncodedSurrogate) + L' ' + pathOf(kLoneByte) + L" \"" + pathOf(kLoneByte) + L'"';

    EXPECT_EQ("", run(kLoneByte, arguments));
    EXPECT_EQ("lone\n" + kEncodedSurrogate + "\n" + kLoneByte + "\n" + kLoneByte + "\n", output("lone"));
    EXPECT_EQ("", output("surrogate")) << "the other program ran";

    EXPECT_EQ("", run(kEncodedSurrogate, NBString(L"x")));
    EXPECT_EQ("surrogate\nx\n", output("surrogate"));
}

TEST_F(SpawnNames, TextWithoutByteFormStartsNothing) {
    ASSERT_FALSE(m_dir.path().empty());
    makeScript("plain", "plain");
    wchar_t const loneSurrogate[] = {L'a', 0xD800, 0};
    testing::internal::CaptureStdout();
    int const pid = nbCreateProcess(pathOf(m_dir.path() + "/plain").c_str(), loneSurrogate);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, pid);
    EXPECT_EQ("", output("plain"));
}

}  // namespace
