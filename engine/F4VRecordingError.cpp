/*
 * Turns recording statuses into their table texts and builds the failures that carry them: the
 * status picks a text, an optional argument fills its placeholder, and a separate cause holds the
 * errno or reason printed after the text.
 */
#include "engine/F4VRecordingError.h"

#include <boost/format.hpp>
#include <string>

namespace Quenda_New {

char const* const errMsg[13] = {
    "\tSuccess.",
    "-201\tUnknown Error.",
    "-202\tUnable to create the file",
    "-203\tNo Space left in the stsd box",
    "-204\tNo Space left in the elst box",
    "-205\tReceived unsupported video format",
    "-206\tReceived unsupported audio format",
    "-207\tReceived unsupported data format",
    "-208\tReceived Audio Specific Config of unsupported length",
    "-209\tReceived AVCDecoderConfigRecord of unsupported length",
    "-210\tReceived an audio packet of unknown type.",
    "-211\tReceived an video packet of unknown type.",
    "-212\tSplitting of the file failed",
};

char const* const warnMsg[6] = {
    "-300\tOnTextData packet has been dropped",
    "-301\tOnImageData packet has been dropped",
    "-302\tInvalid H264 packet has been dropped",
    "-303\tBackward timestamp packet has been dropped",
    "-304\tAudio ender not received before termination of recording",
    "-305\tH264 sequence ender not received before termination of recording",
};

}  // namespace Quenda_New

namespace orx {
namespace mp4 {

namespace {

// The element count of a table, so that the bounds checks in getMsgBody follow the table sizes.
template <typename T, int N>
constexpr int countOf(T const (&)[N]) { return N; }

}  // namespace

char const* F4VRecordingError::getMsgBody(RecordingStatus status) {
    int const value = static_cast<int>(status);
    // Warnings are tried first: 303 gives warnMsg[3]; 306 fails both checks and 250 fails the
    // error range, so each falls to the unknown-error text.
    if (value >= 300 && value - 300 < countOf(Quenda_New::warnMsg)) return Quenda_New::warnMsg[value - 300];
    if (value >= 200 && value - 200 < countOf(Quenda_New::errMsg)) return Quenda_New::errMsg[value - 200];
    return Quenda_New::errMsg[Quenda_New::RECORDING_UNKNOWN_ERROR - 200];
}

NBString F4VRecordingError::getErrorString(RecordingStatus status, NBString const& argument) {
    char const* text = getMsgBody(status);
    // Without an argument the text is returned as it stands, so a '%' in it is never read as a
    // format.
    if (argument.isEmpty()) return NBString(text);

    // A table text without a placeholder must not turn the report of one
    // failure into a second one, so format errors are not raised.
    boost::format format(text);
    format.exceptions(boost::io::no_error_bits);
    // The argument is passed in its multibyte form, to match the byte texts of the tables.
    format % argument.toMultiByte().c_str();
    std::string const formatted = format.str();
    return NBString(formatted.c_str());
}

F4VRecordingError::F4VRecordingError(RecordingStatus status, NBString const& argument)
    : NBException(getErrorString(status, argument)), m_status(status) {}

// The errno goes into the cause, not the text, so the status text stays unformatted.
F4VRecordingError::F4VRecordingError(RecordingStatus status, int systemError)
    : NBException(getErrorString(status, NBString())),
      m_status(status),
      m_cause(StatusCause::ofSystemError(systemError)) {}

F4VRecordingError::F4VRecordingError(RecordingStatus status, int systemError, std::string const& explanation)
    : NBException(getErrorString(status, NBString())),
      m_status(status),
      m_cause(StatusCause::ofSystemError(systemError, explanation)) {}

F4VRecordingError F4VRecordingError::because(RecordingStatus status, char const* why) {
    // The error gets the plain table text through the one-argument constructor, and its cause is
    // then replaced by the reason given.
    F4VRecordingError error(status);
    error.m_cause = StatusCause::because(why);
    return error;
}

}  // namespace mp4
}  // namespace orx
