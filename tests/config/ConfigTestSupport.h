#pragma once

// Helpers shared by the config tests.

#include <fstream>
#include <string>

#include "config/NBConfig.h"
#include "tests/support/ScratchDir.h"

namespace configtest {

inline std::string utf8(NBString const& text) { return std::string(text.toMultiByte().c_str()); }

inline std::string compact(NBConfigNodePtr const& node) { return node ? utf8(node->toString()) : "(null)"; }

// Nested entities that expand a few hundred bytes 10^9 times.
inline std::string entityExpansionDocument() {
    std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e0 \"laughs\">";
    for (int level = 1; level <= 9; ++level) {
        doc += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) {
            doc += "&e" + std::to_string(level - 1) + ";";
        }
        doc += "\">";
    }
    return doc + "]><r>&e9;</r>";
}

// A fresh directory under /tmp, removed with its files at the end of a test.
class TempDir : public testsupport::ScratchDir {
public:
    TempDir() : ScratchDir("config_tests") {}

    NBString dir() const { return wide(); }
    std::string file(std::string const& name, std::string const& content) const {
        std::string const full = path() + "/" + name;
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }
};

}  // namespace configtest
