/*
 * Holds the message texts of the parse statuses and builds StreamParseError from them. A status
 * finds its text by value: 0 to 40 index the error table, 100 to 133 the warnings, 200 and 201 the
 * other texts, and any other value the unknown error. The text's placeholders take the argument,
 * or are dropped with what introduced them when the argument is empty. The file also sorts
 * statuses by whether they leave a track, or other content, out of the output.
 */
#include "engine/StreamParseError.h"

#include <string>

namespace orx {
namespace streams {

// Entry n is status n, and its text begins with -n.
wchar_t const* const errMsg[41] = {
    L"0\tSuccess.",
    L"-1\tUnknown Error.",
    L"-2\tInvalid file system path specified.",
    L"-3\tFile not found.",
    L"-4\tCannot open file.",
    L"-5\tFile read error.",
    L"-6\tCannot create corrected file.",
    L"-7\tInvalid FLV signature.",
    L"-8\tInvalid FLV data position.",
    L"-9\tInvalid FLV message footer.",
    L"-10\tUnrecognized msg type.",
    L"-11\tFound backward timestamp.",
    L"-12\tUnparsable data message.",
    L"-13\tNo movie box in file.",
    L"-14\tNo valid tracks in file.",
    L"-15\tToo many tracks.  Max is 64",
    L"-16\tOnly one sample type allowed per track.",
    L"-17\tBox too large.",
    L"-18\tTruncated box.",
    L"-19\tDuplicate box.",
    L"-20\tInvalid box version.",
    L"-21\tInvalid movie timescale.",
    L"-22\tInvalid number of data entries in box.",
    L"-23\tInvalid sample size.",
    L"-24\tInvalid chapter time.",
    L"-25\tToo many tag boxes.  Max is 256",
    L"-26\tFile appears to be FLV with wrong extension.",
    L"-27\tUnsuported DRM scheme.",
    L"-28\tError reading MP4 tables.",
    L"-29\tFile contains unexpected movie fragments.",
    L"-30\tFile contains out-of-order movie fragments.",
    L"-31\tBad box hierarchy.  Found a track child box before track.",
    L"-32\tIndex or Contexts file missing or corrupted.",
    L"-33\tIndex File Version %x Not Supported.  ORX Requires Version %x.",
    L"-34\tFailed read in segment file %s.  File missing or corrupted.",
    L"-35\tTruncated message in segment file %s.",
    L"-36\tUnrecognized message type in segment file %s.",
    L"-37\tInvalid message footer in segment file %s.",
    L"-38\tSegment file %s does not match index file.",
    L"-39\tFile does not contain fragments.",
    L"-40\tTrack times reach further than players count.",
};

// Entry i is status 100 + i, and its text begins with -(100 + i).
wchar_t const* const warnMsg[34] = {
    L"-100\tMetadata duration is either missing or incorrect",
    L"-101\tMetadata field 'canSeekToEnd' is either missing or set to false",
    L"-102\tUnrecognized box: %s",
    L"-103\tFound incomplete track.",
    L"-104\tFound duplicate video track.  Ignoring...",
    L"-105\tFound duplicate audio track.  Ignoring...",
    L"-106\tFound duplicate data track.  Ignoring...",
    L"-107\tTrack has unsupported sample type.",
    L"-108\tInvalid video codec.",
    L"-109\tInvalid audio codec.",
    L"-110\tVideo may appear stalled due to lack of audio data.",
    L"-111\tFile has unsupported metadata format.",
    L"-112\tBox has extraneous bytes at end.",
    L"-113\tVideo messages found but video flag not set.",
    L"-114\tAudio messages found but audio flag not set.",
    L"-115\tVideo flag set but no video messages found.",
    L"-116\tAudio flag set but no messages but none found.",
    L"-117\tFile is truncated.  Will only be partially playable.",
    L"-118\tTrack contains unsupported edit list.",
    L"-119\tMissing FLV metadata.",
    L"-120\tBad NellyMoser Frequency.  Sample(s) skipped....",
    L"-121\tInvalid Track Extends Box.",
    L"-122\tTrack contains unsupported sample flags.",
    L"-123\tUnrecognized box version: %s",
    L"-124\tNo sync sample box in video track!  ORX cannot generate keyframes.",
    L"-125\tFound sample with invalid duration!  Treating as duration 0...",
    L"-126\tFound backward timestamp in segment file %s.",
    L"-127\tFound negative CTTS Offset.",
    L"-128\tDecode time steps back.  Samples it shows again are hidden.",
    L"-129\tUnsupported track type: %s",
    L"-130\tMedia data that no track run refers to is left out: %s",
    L"-131\tSample durations that no box states are derived from the decode times of the fragments after them: %s",
    L"-132\tSamples that a damaged track run or track fragment header leaves without a sure place, size or time are left out: %s",
    L"-133\tH.264 samples whose unit lengths do not add up to their sizes are kept as the input holds them: %s",
};

// Entries for statuses 200 and 201.
wchar_t const* const otherMsg[2] = {
    L"Couldn't write Index or Contexts file.",
    L"Couldn't write segment file %s.",
};

namespace {

// Yields the array length at compile time, so the bounds checks in getMsgBody follow the tables'
// sizes.
template <typename T, int N>
constexpr int countOf(T const (&)[N]) { return N; }

// Every "%s" or "%x" of a table text takes the argument; without one the
// placeholder goes, with the ": " or blank that introduced it.
NBString fillPlaceholders(wchar_t const* text, NBString const& argument) {
    std::wstring result = text;
    std::wstring const filler = argument.c_str();
    // Example: "...is left out: %s" with an empty argument loses " " and ":" with the placeholder
    // and ends "...is left out"; with an argument, every placeholder gets the same words.
    for (size_t at = result.find(L'%'); at != std::wstring::npos; at = result.find(L'%', at)) {
        // A '%' not followed by 's' or 'x' is kept as it is.
        if (at + 1 >= result.size() || (result[at + 1] != L's' && result[at + 1] != L'x')) {
            ++at;
            continue;
        }
        size_t from = at;
        if (filler.empty()) {
            if (from > 0 && result[from - 1] == L' ') --from;
            if (from > 0 && result[from - 1] == L':') --from;
        }
        result.replace(from, at + 2 - from, filler);
        // Searching resumes after the inserted words, so a '%' inside the argument is never
        // expanded.
        at = from + filler.size();
    }
    return NBString(result.c_str());
}

}  // namespace

wchar_t const* StreamParseError::getMsgBody(ParseStatus status) {
    int const value = static_cast<int>(status);
    if (value >= 0 && value < countOf(errMsg)) return errMsg[value];
    if (value >= 100 && value - 100 < countOf(warnMsg)) return warnMsg[value - 100];
    if (value >= 200 && value - 200 < countOf(otherMsg)) return otherMsg[value - 200];
    // Values outside all three tables fall back to the unknown-error text.
    return errMsg[PARSE_UNKNOWN_ERROR];
}

NBString StreamParseError::getErrorString(ParseStatus status) {
    return NBString(getMsgBody(status));
}

// The argument fills the text's placeholders.
StreamParseError::StreamParseError(ParseStatus status, NBString const& argument)
    : NBException(fillPlaceholders(getMsgBody(status), argument)), m_status(status) {}

// With no argument the placeholders are dropped; the errno value goes into the cause, which is
// printed on its own line.
StreamParseError::StreamParseError(ParseStatus status, int systemError)
    : NBException(fillPlaceholders(getMsgBody(status), NBString())),
      m_status(status),
      m_cause(orx::mp4::StatusCause::ofSystemError(systemError)) {}

StreamParseError::StreamParseError(ParseStatus status, orx::mp4::StatusCause const& cause)
    : NBException(fillPlaceholders(getMsgBody(status), NBString())), m_status(status), m_cause(cause) {}

// Passes the version in decimal as the argument that fills the unrecognized-version text.
void failBoxVersion(unsigned version) {
    fail(PARSE_WARN_UNRECOGNIZED_BOX_VERSION, NBString(std::to_string(version).c_str()));
}

// True only for the statuses that drop a whole track: incomplete, duplicate, unsupported sample or
// track type, and invalid codec.
bool leavesTrackOut(ParseStatus status) {
    switch (status) {
        case PARSE_WARN_INCOMPLETE_TRACK:
        case PARSE_WARN_DUPLICATE_VIDEO_TRACK:
        case PARSE_WARN_DUPLICATE_AUDIO_TRACK:
        case PARSE_WARN_DUPLICATE_DATA_TRACK:
        case PARSE_WARN_UNSUPPORTED_SAMPLE_TYPE:
        case PARSE_WARN_INVALID_VIDEO_CODEC:
        case PARSE_WARN_INVALID_AUDIO_CODEC:
        case PARSE_WARN_UNSUPPORTED_TRACK_TYPE:
            return true;
        default:
            return false;
    }
}

// True for every status leavesTrackOut accepts and for nine more warnings; any other status, such
// as extraneous bytes at the end of a box, gives false.
bool leavesContentOut(ParseStatus status) {
    if (leavesTrackOut(status)) return true;
    switch (status) {
        case PARSE_WARN_UNSUPPORTED_METADATA:
        case PARSE_WARN_FILE_TRUNCATED:
        case PARSE_WARN_UNSUPPORTED_EDIT_LIST:
        case PARSE_WARN_DECODE_TIME_STEPS_BACK:
        case PARSE_WARN_UNREFERENCED_MEDIA_DATA:
        case PARSE_WARN_INVALID_SAMPLE_DURATION:
        case PARSE_WARN_DURATIONS_FROM_DECODE_TIMES:
        case PARSE_WARN_DAMAGED_TRACK_RUN:
        case PARSE_WARN_UNFILLED_SAMPLES:
            return true;
        default:
            return false;
    }
}

}  // namespace streams
}  // namespace orx
