/*
 * Test helpers: TempDir joins names onto its path, as bytes or as an NBString, and the free
 * functions write, read and inspect files by byte path.
 */
#pragma once

#include <sys/stat.h>

#include <string>

#include "core/NBString.h"
#include "core/NBSystemPath.h"
#include "tests/support/ScratchDir.h"

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir : public testsupport::ScratchDir {
public:
    TempDir() : ScratchDir("unfrag-files") {}

    std::string operator/(std::string const& name) const { return path() + "/" + name; }
    NBString wide(std::string const& name) const { return NBSystemPath::toNBString((path() + "/" + name).c_str()); }
};

// If the file cannot be opened, nothing is written and no error is reported.
inline void writeFile(std::string const& path, std::string const& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f != nullptr) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

// Returns an empty string when the file cannot be opened.
inline std::string readFile(std::string const& path) {
    std::string bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (f != nullptr) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
            bytes.append(buf, n);
        }
        fclose(f);
    }
    return bytes;
}

// 0xffff marks a failed stat, since a mode masked with 07777 never exceeds 07777.
inline mode_t permissionsOf(std::string const& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xffff;
}
