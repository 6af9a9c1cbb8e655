// Times the refusal of hostile configuration documents: nested entities that
// would expand a few hundred bytes a billion times, and one oversized
// attribute. Each must be refused within the bound (seconds, default 2);
// the exit status is 1 when one is not, or is accepted.
//
//     config_entities_bench [bound-seconds]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "config/NBConfig.h"
#include "tests/config/ConfigTestSupport.h"

using configtest::entityExpansionDocument;

namespace {

template <class Parse>
bool refusedInTime(char const* name, double bound, Parse parse) {
    auto const start = std::chrono::steady_clock::now();
    bool const refused = !parse();
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-28s %s in %.3f s (bound %.1f s)\n", name, refused ? "refused" : "ACCEPTED", seconds, bound);
    return refused && seconds <= bound;
}

}  // namespace

// The program supplies the media timestamp's misuse report; nothing here uses one.
void onFAssert(char*, int) {}

int main(int argc, char** argv) {
    double const bound = argc > 1 ? std::atof(argv[1]) : 2.0;
    std::string const doc = entityExpansionDocument();
    std::printf("entity document: %zu bytes\n", doc.size());
    bool ok = refusedInTime("entities, from a text", bound,
                            [&] { return bool(NBConfig::processString(NBString(doc.c_str()))); });
    char const* const path = "/tmp/unfrag-config-entities.xml";
    std::ofstream(path, std::ios::binary) << doc;
    ok = refusedInTime("entities, from a file", bound,
                       [&] { return bool(NBConfig::processFile(NBString(path), true)); }) && ok;
    std::ofstream(path, std::ios::binary) << "<r a=\"" << std::string(17u << 20, 'x') << "\"/>";
    ok = refusedInTime("17 MiB attribute, from a file", bound,
                       [&] { return bool(NBConfig::processFile(NBString(path), true)); }) && ok;
    std::remove(path);
    return ok ? 0 : 1;
}
