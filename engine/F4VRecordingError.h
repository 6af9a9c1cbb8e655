#pragma once

#include <string>

#include "core/NBString.h"
#include "core/NBException.h"
#include "engine/RecordingStatus.h"
#include "engine/StatusCause.h"

namespace Quenda_New {

// Message tables of the recording statuses (UTF-8 texts).
extern char const* const errMsg[13];   // statuses 200..212
extern char const* const warnMsg[6];   // statuses 300..305

}  // namespace Quenda_New

namespace orx {
namespace mp4 {

using Quenda_New::RecordingStatus;

// A failure of the writing side; the reason is the status's table text.
class F4VRecordingError : public NBException {
public:
    explicit F4VRecordingError(RecordingStatus status, NBString const& argument = NBString());
    // A failure of a system call on an output: systemError is its errno,
    // which tells the user why (a full disk, a missing permission).
    F4VRecordingError(RecordingStatus status, int systemError);
    // The same, with what made the run meet that failure (StatusCause).
    F4VRecordingError(RecordingStatus status, int systemError, std::string const& explanation);
    // A refusal the system did not report: `why` tells the user what is
    // wrong with the output.
    static F4VRecordingError because(RecordingStatus status, char const* why);

    // The negated status, e.g. -202; the process exit status is made from it.
    int getErrorCode() const { return -static_cast<int>(m_status); }
    RecordingStatus getStatus() const { return m_status; }
    // Why, for the line printed after the status text (StatusCause::text).
    std::string getCause() const { return m_cause.text(); }

    // The table text of a status; with a non-empty argument the text is a
    // format with one placeholder filled by the argument. A status outside
    // every table gives the text of RECORDING_UNKNOWN_ERROR.
    static NBString getErrorString(RecordingStatus status, NBString const& argument);
    static char const* getMsgBody(RecordingStatus status);

private:
    RecordingStatus m_status;
    StatusCause m_cause;
};

// Raise a recording failure from inside the writing, where a plain return
// could not end the conversion.
[[noreturn]] inline void failRecording(RecordingStatus status) { throw F4VRecordingError(status); }

}  // namespace mp4
}  // namespace orx
