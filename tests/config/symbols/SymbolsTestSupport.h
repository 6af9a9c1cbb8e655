#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config/NBConfig.h"
#include "files/NBFileUtil.h"

namespace configtest {

inline std::string utf8(NBString const& text) { return std::string(text.toMultiByte().c_str()); }

inline std::string compact(NBConfigNodePtr const& node) { return node ? utf8(node->toString()) : "(null)"; }

inline NBString symbol(wchar_t const* name) { return NBConfig::getSubstitution(NBString(L"${") + name + L"}"); }

inline std::string readAll(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/config_symbols_XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    std::string const& path() const { return m_path; }
    NBString dir() const { return NBString(m_path.c_str()); }
    std::string file(std::string const& name, std::string const& content) const {
        std::string const full = m_path + "/" + name;
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }

private:
    std::string m_path;
};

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
