#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "../ConfigTestSupport.h"

namespace configtest {

inline NBString symbol(wchar_t const* name) { return NBConfig::getSubstitution(NBString(L"${") + name + L"}"); }

inline std::string readAll(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Symbols and the program directory are process-wide: each test starts from
// an empty table and a known program directory.
class SymbolTest : public testing::Test {
protected:
    void SetUp() override {
        m_savedProgramDir = orx::util::NBFileUtil::m_strProgramDir;
        orx::util::NBFileUtil::m_strProgramDir = NBString(L"/opt/app/");
        NBConfig::m_symbols.clear();
    }
    void TearDown() override {
        NBConfig::m_symbols.clear();
        orx::util::NBFileUtil::m_strProgramDir = m_savedProgramDir;
    }

private:
    NBString m_savedProgramDir;
};

}  // namespace configtest
