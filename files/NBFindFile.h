#pragma once

#include <dirent.h>
#include <regex.h>

#include <cstdint>
#include <string>

#include "core/NBString.h"

// One directory entry of a wildcard listing. A record belongs to one listing:
// it carries the directory and the compiled name pattern between calls.
struct _NB_FIND_DATA {
    static const int kNameChars = 4096;

    struct FileTime {
        uint32_t low;
        uint32_t high;
    };

    // 16 directory, 32 regular file, 4 device or FIFO, 0 anything else.
    uint32_t dwFileAttributes = 0;
    FileTime ftCreationTime = {0, 0};
    FileTime ftLastAccessTime = {0, 0};
    FileTime ftLastWriteTime = {0, 0};
    // The size's upper and lower 32 bits.
    uint32_t nFileSizeHigh = 0;
    uint32_t nFileSizeLow = 0;
    uint32_t dwReserved0 = 0;
    uint32_t dwReserved1 = 0;
    wchar_t cFileName[kNameChars] = {0};
    wchar_t cAlternateFileName[kNameChars] = {0};
    wchar_t cDirectory[kNameChars] = {0};
    regex_t* pattern = nullptr;

    _NB_FIND_DATA() = default;
    ~_NB_FIND_DATA();
    _NB_FIND_DATA(_NB_FIND_DATA const&) = delete;
    _NB_FIND_DATA& operator=(_NB_FIND_DATA const&) = delete;
};

const uint32_t NB_FILE_ATTRIBUTE_DIRECTORY = 16;
const uint32_t NB_FILE_ATTRIBUTE_NORMAL = 32;
const uint32_t NB_FILE_ATTRIBUTE_DEVICE = 4;

// Starts a listing of "dir/pattern" ('*' any text, '?' one byte, every other
// character itself; whole names only; names match as their bytes, in every
// locale). Returns the open directory with the first matching entry in the
// record, or null. Each entry's status is that of its own name in the
// directory, links followed; entries whose status cannot be read (a dangling
// link, a file removed meanwhile) are skipped.
DIR* FindFirstFile(NBString const& pattern, _NB_FIND_DATA* data);
// The next matching entry: true, or false at the end.
bool FindNextFile(DIR* dir, _NB_FIND_DATA* data);
bool FindClose(DIR* dir);
// The basic regular expression of a listing pattern: "^" + the pattern with
// '*' -> ".*", '?' -> "." and a backslash before each of . [ \ ^ $, + "$".
void strToRegEx(char const* pattern, std::string& regex);
