#pragma once

// What the library harnesses share: a broken contract is reported and aborts,
// so that libFuzzer keeps the input as a crash; file-reading harnesses get a
// private directory to put their input in.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : fuzzcheck::failed(#condition, __FILE__, __LINE__))

namespace fuzzcheck {

[[noreturn]] void failed(char const* condition, char const* file, int line);

// A directory of this process's own, cleared and removed at exit.
std::string const& workDir();
// The names of the directory's entries but "." and "..".
std::vector<std::string> namesIn(std::string const& dir);
// Removes every file of the directory.
void emptyDir(std::string const& dir);
// Removes everything in the directory, directories and what they hold too.
void clearTree(std::string const& dir);
// The bytes as the file's whole content.
void writeFile(std::string const& path, uint8_t const* data, size_t size);
// The file's whole content.
std::vector<uint8_t> readFile(std::string const& path);

}  // namespace fuzzcheck
