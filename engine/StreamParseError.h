#pragma once

#include "core/NBString.h"
#include "core/NBException.h"
#include "engine/ParseStatus.h"
#include "engine/StatusCause.h"

namespace orx {
namespace streams {

// Message tables of the parse statuses; each text starts with the negated
// status and a tab (except status 0 and the two further texts).
extern wchar_t const* const errMsg[41];    // statuses 0..40
extern wchar_t const* const warnMsg[34];   // statuses 100..133
extern wchar_t const* const otherMsg[2];   // statuses 200..201

// A failure of the reading side; the reason is the status's table text,
// with its placeholder filled by the argument (or left out without one), so
// that no reason shows a bare "%s".
class StreamParseError : public NBException {
public:
    explicit StreamParseError(ParseStatus status, NBString const& argument = NBString());
    // A failure of a system call on the input: systemError is its errno,
    // which tells the user why (a missing permission, a failing disk).
    StreamParseError(ParseStatus status, int systemError);
    // A refusal whose reason the tool gives in its own words.
    StreamParseError(ParseStatus status, orx::mp4::StatusCause const& cause);

    int getErrNum() const { return static_cast<int>(m_status); }
    // Why, for the line printed after the status text (StatusCause::text).
    std::string getCause() const { return m_cause.text(); }

    // The table text of a status (not a copy). A status outside every table
    // gives the text of PARSE_UNKNOWN_ERROR rather than reading past a table.
    static wchar_t const* getMsgBody(ParseStatus status);
    static NBString getErrorString(ParseStatus status);

private:
    ParseStatus m_status;
    orx::mp4::StatusCause m_cause;
};

// Warnings that mean a track, samples or part of the presentation of the
// input are not in the output, or that times of samples are not the ones a
// box states: printed with or without verbose output.
bool leavesContentOut(ParseStatus status);
// Warnings that mean a whole track is not in the output.
bool leavesTrackOut(ParseStatus status);

// No usable track in the input: always PARSE_NO_VALID_TRACKS.
class NoTracksError : public StreamParseError {
public:
    NoTracksError() : StreamParseError(PARSE_NO_VALID_TRACKS) {}
};

// A failure that concerns one track only; the track reading catches it,
// prints it as a warning and goes on with the other tracks.
class Mp4TrackError : public StreamParseError {
public:
    explicit Mp4TrackError(ParseStatus status) : StreamParseError(status) {}
};

// Raise the failures above from deep inside the box reading, where a plain
// return could not end the walk.
[[noreturn]] inline void fail(ParseStatus status, NBString const& argument = NBString()) {
    throw StreamParseError(status, argument);
}
// A full box of a version the reading does not know; the reason names it.
[[noreturn]] void failBoxVersion(unsigned version);
[[noreturn]] inline void trackFail(ParseStatus status) { throw Mp4TrackError(status); }

}  // namespace streams
}  // namespace orx
