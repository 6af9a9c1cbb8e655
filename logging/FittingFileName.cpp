#include "logging/FittingFileName.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/NBSystemPath.h"

namespace {

// Leaves room for '~' and the hash within NAME_MAX, with a margin.
std::size_t const kPrefixBytes = 200;

// 64-bit FNV-1a: the same name gives the same hash in every process and
// every build, which the processes sharing a lock or a folder depend on.
uint64_t hashOf(std::string const& bytes) {
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    return hash;
}

}  // namespace

NBString fittingFileName(NBString const& name) {
    NBSystemPath const system(name);
    std::string const& bytes = system.bytes();
    if (!system.isValid() || bytes.size() <= NAME_MAX) {
        return name;
    }
    std::size_t cut = kPrefixBytes;
    // Never inside a character: back over UTF-8 continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    char hash[24];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(hashOf(bytes)));
    return NBSystemPath::toNBString(bytes.c_str(), cut) + NBString(hash);
}
