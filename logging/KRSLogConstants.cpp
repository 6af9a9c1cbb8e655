/*
 * Fills the log vocabulary once, during static construction. kEvents and kFields list each name in
 * id order, so the entry at index j belongs to the event or field whose enum value is j. init
 * copies those names into the heap-allocated tables declared in the header and builds the
 * name-to-id maps from the copies.
 */
#include "logging/KRSLogConstants.h"

// Made once and never destroyed.
NBString (&KRSLogConstants::eventNames)[KRSLogConstants::EVENT_COUNT] = *new NBString[1][EVENT_COUNT];
// Allocating a one-element array of arrays returns a pointer to a whole NBString[EVENT_COUNT], so
// dereferencing it yields the array that the reference binds to.
NBString (&KRSLogConstants::categories)[KRSLogConstants::EVENT_COUNT] = *new NBString[1][EVENT_COUNT];
NBString (&KRSLogConstants::fieldNames)[KRSLogConstants::FIELD_COUNT] = *new NBString[1][FIELD_COUNT];
std::map<NBString, KRSLogConstants::EventType>& KRSLogConstants::eventMap =
    *new std::map<NBString, KRSLogConstants::EventType>();
std::map<NBString, KRSLogConstants::Field>& KRSLogConstants::fieldMap = *new std::map<NBString, KRSLogConstants::Field>();

// After the tables, so that they exist when it runs.
static KRSLogInitializer s_initializer;

namespace {

struct EventEntry {
    wchar_t const* name;
    wchar_t const* category;
};

// kEvents and kFields hold only pointers to literals, so they are constant-initialized before
// s_initializer runs, even though they are defined after it. The entry at index j is the event
// with id j: kEvents[7] is play, EVENT_PLAY.
EventEntry const kEvents[KRSLogConstants::EVENT_COUNT] = {
    {L"connect-pending", L"session"},
    {L"connect", L"session"},
    {L"disconnect", L"session"},
    {L"connect-continue", L"session"},
    {L"publish", L"stream"},
    {L"unpublish", L"stream"},
    {L"publish-continue", L"stream"},
    {L"play", L"stream"},
    {L"play-continue", L"stream"},
    {L"pause", L"stream"},
    {L"unpause", L"stream"},
    {L"client-pause", L"stream"},
    {L"client-unpause", L"stream"},
    {L"seek", L"stream"},
    {L"client-seek", L"stream"},
    {L"seek", L"stream"},
    {L"stop", L"stream"},
    {L"record", L"stream"},
    {L"recordstop", L"stream"},
    {L"server-start", L"server"},
    {L"server-stop", L"server"},
    {L"vhost-start", L"vhost"},
    {L"vhost-stop", L"vhost"},
    {L"registry-start", L"registry"},
    {L"registry-stop", L"registry"},
    {L"service-start", L"registry"},
    {L"service-stop", L"registry"},
    {L"app-start", L"application"},
    {L"app-stop", L"application"},
    {L"service-request", L"registry"},
    {L"", L""},
    {L"", L""},
    {L"filenametransform", L"authorization"},
    {L"loadsegment", L"stream"},
    {L"action", L"authorization"},
    {L"codecchange", L"stream"},
    {L"auth-connect", L"authorization"},
    {L"auth-play", L"authorization"},
    {L"auth-publish", L"authorization"},
    {L"auth-seek", L"authorization"},
    {L"auth-record", L"authorization"},
    {L"start-transmit", L"stream"},
    {L"stop-transmit", L"stream"},
    {L"swf-verify", L"session"},
    {L"swf-verify-complete", L"session"},
    {L"app-whitelist", L"application"},
};

// Four names to a row; kFields[16] is c-ip, FIELD_C_IP.
wchar_t const* const kFields[KRSLogConstants::FIELD_COUNT] = {
    L"x-event",        L"x-category",         L"date",           L"time",
    L"tz",             L"x-ctx",              L"s-ip",           L"x-pid",
    L"x-cpu-load",     L"x-mem-load",         L"x-adaptor",      L"x-vhost",
    L"x-app",          L"x-appinst",          L"x-duration",     L"x-status",
    L"c-ip",           L"c-proto",            L"c-proto-ver",    L"s-uri",
    L"cs-uri-stem",    L"cs-uri-query",       L"c-referrer",     L"c-user-agent",
    L"c-client-id",    L"cs-bytes",           L"sc-bytes",       L"c-connect-type",
    L"x-sname",        L"x-sname-query",      L"x-suri-query",   L"x-suri-stem",
    L"x-suri",         L"x-file-name",        L"x-file-ext",     L"x-file-size",
    L"x-file-length",  L"x-spos",             L"c-spos",         L"cs-stream-bytes",
    L"sc-stream-bytes", L"x-service-name",    L"x-sc-qos-bytes", L"x-comment",
    L"x-eid",          L"x-sid",              L"x-trans-sname",  L"x-trans-sname-query",
    L"x-trans-file-ext", L"x-trans-mode",     L"x-soffset",      L"x-codec-type",
    L"x-codec",        L"x-plugin",           L"x-page-url",     L"x-smax-rec-size",
    L"x-smax-rec-duration", L"x-forwarded-for", L"x-sprotection-ver",
};

}  // namespace

// The names are copied first because the maps below are keyed by the copied eventNames and
// fieldNames values.
void KRSLogConstants::init() {
    for (int j = 0; j < EVENT_COUNT; ++j) {
        eventNames[j] = kEvents[j].name;
    }
    for (int j = 0; j < FIELD_COUNT; ++j) {
        fieldNames[j] = kFields[j];
    }
    // Ascending ids: a name given twice keeps its higher id.
    for (int j = 0; j < EVENT_COUNT; ++j) {
        // seek is listed at ids 13 and 15, so eventMap maps it to 15, EVENT_SEEK_OTHER, and a
        // lookup by name never yields EVENT_SEEK.
        eventMap[eventNames[j]] = j;
    }
    for (int j = 0; j < FIELD_COUNT; ++j) {
        // fieldMap gives the id of a field name; x-sname, for example, maps to 28.
        fieldMap[fieldNames[j]] = j;
    }
    for (int j = 0; j < EVENT_COUNT; ++j) {
        // Categories share the index of their event, so categories[EVENT_PUBLISH] is stream.
        categories[j] = kEvents[j].category;
    }
}
