// Cron schedules and their searches, in UTC and in a zone with a half-hour
// offset and daylight saving. A copy reads the same; a search that finds a
// time finds one that matches, after (or before) its start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "config/NBCronEntry.h"
#include "core/NBString.h"
#include "core/NBTime.h"
#include "fuzz/FuzzCheck.h"

namespace {

char const* const kZones[] = {"UTC0", "NST3:30NDT,M3.2.0,M11.1.0"};

void search(NBCronEntry const& entry, NBTime const& from) {
    NBTime next;
    if (entry.getNextMatchingDate(from, next)) {
        FUZZ_CHECK(entry.isValid());
        FUZZ_CHECK(entry.matches(next));
        FUZZ_CHECK(next > from);
    }
    NBTime last;
    if (entry.getLastMatchingDate(from, last)) {
        FUZZ_CHECK(entry.isValid());
        FUZZ_CHECK(entry.matches(last));
        FUZZ_CHECK(last < from);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    FuzzedDataProvider input(data, size);
    // From 1970 to 2100, with a fraction of a second.
    double const seconds = static_cast<double>(input.ConsumeIntegralInRange<int64_t>(0, 4102444800)) +
                           input.ConsumeIntegralInRange<int>(0, 999) / 1000.0;
    std::string const text = input.ConsumeRemainingBytesAsString();
    NBCronEntry const entry(NBString(text.data(), static_cast<long>(text.size())));
    NBCronEntry const copy(entry);
    FUZZ_CHECK(copy.isValid() == entry.isValid() && copy.getText() == entry.getText());
    for (int field = NBCronEntry::MINUTE; field <= NBCronEntry::DAY_OF_WEEK; ++field) {
        for (int value = -1; value <= 60; ++value) {
            FUZZ_CHECK(copy.matches(field, value) == entry.matches(field, value));
        }
    }
    for (char const* zone : kZones) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        search(entry, NBTime(seconds));
    }
    return 0;
}
