/*
 * Helpers for the tree tests. utf8 converts an NBString through toMultiByte, compact renders a
 * node or "(null)", and TempDir makes a unique directory whose files are deleted with it.
 */
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "config/NBConfig.h"

namespace configtest {

inline std::string utf8(NBString const& text) { return std::string(text.toMultiByte().c_str()); }

inline std::string compact(NBConfigNodePtr const& node) { return node ? utf8(node->toString()) : "(null)"; }

// A fresh directory under /tmp, removed with its files at the end of a test.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/config_tree_XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    std::string const& path() const { return m_path; }
    // Writes in binary so that bytes such as a byte order mark arrive unchanged. It replaces any
    // file of that name and returns the full path.
    std::string file(std::string const& name, std::string const& content) const {
        std::string const full = m_path + "/" + name;
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }

private:
    std::string m_path;
};

}  // namespace configtest
