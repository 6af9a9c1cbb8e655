// Status numbers, their texts and the two exception families that carry them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/NBMBString.h"
#include "core/NBString.h"
#include "engine/F4VRecordingError.h"
#include "engine/F4VRecordingLogger.h"
#include "engine/StreamParseError.h"

namespace {

using orx::mp4::F4VRecordingError;
using orx::streams::ParseStatus;
using orx::streams::StreamParseError;
using Quenda_New::RecordingStatus;

// Converts through toMultiByte and copies its c_str into a std::string, so the result can be
// compared with a plain literal in EXPECT_EQ.
std::string narrow(NBString const& text) { return text.toMultiByte().c_str(); }

std::string narrow(wchar_t const* text) { return narrow(NBString(text)); }

// Every numbered text begins with the negated status and a tab, so a text
// filed under the wrong status shows up here.
TEST(StatusTables, EveryNumberedTextStartsWithItsNegatedStatus) {
    // Parse errors 1 to 40 sit at their own status as index. rfind(prefix, 0) returns 0 only when
    // the text begins with the prefix; status 4, for example, needs "-4\t".
    for (int status = 1; status < 41; ++status) {
        EXPECT_EQ(0u, narrow(orx::streams::errMsg[status]).rfind("-" + std::to_string(status) + "\t", 0))
            << status;
    }
    // Parse warnings 100 to 133 are stored from index 0, so status 117 reads warnMsg[17].
    for (int status = 100; status < 134; ++status) {
        EXPECT_EQ(0u, narrow(orx::streams::warnMsg[status - 100]).rfind("-" + std::to_string(status) + "\t", 0))
            << status;
    }
    // Recording errors 201 to 212 are read at status - 200, so status 202 reads index 2.
    for (int status = 201; status < 213; ++status) {
        EXPECT_EQ(0u, std::string(Quenda_New::errMsg[status - 200]).rfind("-" + std::to_string(status) + "\t", 0))
            << status;
    }
    // Recording warnings 300 to 305 are read at status - 300.
    for (int status = 300; status < 306; ++status) {
        EXPECT_EQ(0u, std::string(Quenda_New::warnMsg[status - 300]).rfind("-" + std::to_string(status) + "\t", 0))
            << status;
    }
}

// The expected texts show which table each range reaches. Status 0 has no minus sign, 1 to 40 and
// 100 to 132 carry their negated number, and 200 and 201 have no number in front. Placeholders
// such as %s stay unexpanded.
TEST(StatusTables, ParseTextsAreChosenByRange) {
    struct Case {
        int status;
        char const* text;
    };
    for (Case const& c : std::vector<Case>{
             {0, "0\tSuccess."},
             {4, "-4\tCannot open file."},
             {15, "-15\tToo many tracks.  Max is 64"},
             {39, "-39\tFile does not contain fragments."},
             {40, "-40\tTrack times reach further than players count."},
             {100, "-100\tMetadata duration is either missing or incorrect"},
             {117, "-117\tFile is truncated.  Will only be partially playable."},
             {127, "-127\tFound negative CTTS Offset."},
             {128, "-128\tDecode time steps back.  Samples it shows again are hidden."},
             {129, "-129\tUnsupported track type: %s"},
             {130, "-130\tMedia data that no track run refers to is left out: %s"},
             {132, "-132\tSamples that a damaged track run or track fragment header leaves without a sure place, size or time are left out: %s"},
             {200, "Couldn't write Index or Contexts file."},
             {201, "Couldn't write segment file %s."},
         }) {
        EXPECT_EQ(c.text, narrow(StreamParseError::getMsgBody(static_cast<ParseStatus>(c.status)))) << c.status;
        // getErrorString is expected to give exactly the text that getMsgBody gives for every
        // case.
        EXPECT_EQ(c.text, narrow(StreamParseError::getErrorString(static_cast<ParseStatus>(c.status))));
    }
}

// A status that no table holds must not read past a table.
TEST(StatusTables, UnknownStatusesGiveTheUnknownErrorText) {
    // These are the values just outside each parse table: -1, one past 40 (41), the gap 99, one
    // past 133 (134), and 199, 202 and 1000 beyond the last range. Every one falls back to the
    // same unknown text.
    for (int status : {-1, 41, 99, 134, 199, 202, 1000}) {
        EXPECT_EQ("-1\tUnknown Error.", narrow(StreamParseError::getMsgBody(static_cast<ParseStatus>(status))))
            << status;
    }
    // getErrorString also treats 0 as unknown, while the reason of an F4VRecordingError built from
    // RECORDING_SUCCESS is "\tSuccess.".
    for (int status : {0, 199, 213, 299, 306, 1000}) {
        EXPECT_EQ("-201\tUnknown Error.", narrow(F4VRecordingError::getErrorString(
                                              static_cast<RecordingStatus>(status), NBString())))
            << status;
    }
}

TEST(ParseErrors, CarryTheirStatusAndText) {
    orx::streams::NoTracksError noTracks;
    // NoTracksError fixes its own status, 14, and reports it positive, while its reason carries
    // the negated number.
    EXPECT_EQ(14, noTracks.getErrNum());
    EXPECT_EQ("-14\tNo valid tracks in file.", narrow(noTracks.getReason()));

    orx::streams::Mp4TrackError track(orx::streams::PARSE_WARN_INVALID_VIDEO_CODEC);
    // Mp4TrackError takes a warning status and keeps it as given, here 108.
    EXPECT_EQ(108, track.getErrNum());
    EXPECT_EQ("-108\tInvalid video codec.", narrow(track.getReason()));

    StreamParseError success(orx::streams::PARSE_SUCCESS);
    EXPECT_EQ("0\tSuccess.", narrow(success.getReason()));
}

TEST(ParseErrors, DerivedErrorsAreCaughtAsParseErrorsAndCopiesKeepEverything) {
    try {
        throw orx::streams::NoTracksError();
    } catch (StreamParseError const& e) {
        // The copy is made from a base-class reference, and it must still give the derived error's
        // number and reason.
        StreamParseError copy(e);
        EXPECT_EQ(14, copy.getErrNum());
        EXPECT_EQ("-14\tNo valid tracks in file.", narrow(copy.getReason()));
    }
    try {
        throw StreamParseError(orx::streams::PARSE_TRUNCATED_BOX);
    } catch (NBException const& e) {
        EXPECT_EQ("-18\tTruncated box.", narrow(e.getReason()));
    }
}

TEST(RecordingErrors, CarryTheNegatedStatus) {
    F4VRecordingError error(Quenda_New::RECORDING_CANNOT_CREATE_FILE);
    // Unlike parse errors, a recording error reports its code negated, so -202 for status 202.
    EXPECT_EQ(-202, error.getErrorCode());
    EXPECT_EQ("-202\tUnable to create the file", narrow(error.getReason()));
    // What the operating system reports as the exit status.
    EXPECT_EQ(54, static_cast<std::uint8_t>(error.getErrorCode()));

    F4VRecordingError copy(error);
    EXPECT_EQ(-202, copy.getErrorCode());
    EXPECT_EQ("-202\tUnable to create the file", narrow(copy.getReason()));

    // The success text has no number before its tab.
    EXPECT_EQ("\tSuccess.", narrow(F4VRecordingError(Quenda_New::RECORDING_SUCCESS).getReason()));
    EXPECT_EQ("-212\tSplitting of the file failed",
              narrow(F4VRecordingError(Quenda_New::RECORDING_SPLIT_FAILED).getReason()));
    EXPECT_EQ("-305\tH264 sequence ender not received before termination of recording",
              narrow(F4VRecordingError(Quenda_New::RECORDING_WARN_NO_H264_SEQUENCE_ENDER).getReason()));
}

TEST(RecordingErrors, ArgumentFillsAPlaceholderAndNeverThrows) {
    // No table text has a placeholder, so an argument is ignored rather than
    // turning the report into a formatting failure.
    EXPECT_EQ("-201\tUnknown Error.",
              narrow(F4VRecordingError::getErrorString(Quenda_New::RECORDING_UNKNOWN_ERROR, NBString("extra"))));
    // Any argument text is accepted, whatever its characters.
    EXPECT_EQ("-202\tUnable to create the file",
              narrow(F4VRecordingError(Quenda_New::RECORDING_CANNOT_CREATE_FILE, NBString("vidéo")).getReason()));
}

struct RecordingContext : IKRStreamContext {
    int logMessage(char const* text, std::uint16_t level, int origin) override {
        calls.push_back({text, level, origin});
        return 0;
    }
    struct Call {
        std::string text;
        std::uint16_t level;
        int origin;
    };
    std::vector<Call> calls;
};

TEST(RecordingLogger, ReportsStatusesWithTheirLevel) {
    RecordingContext context;
    // The logger sends its messages to the context pointer it was given.
    Quenda_New::CF4VRecordingLogger logger(&context);
    logger.LogMessage(Quenda_New::RECORDING_STSD_FULL);
    logger.LogMessage(Quenda_New::RECORDING_WARN_INVALID_H264_DROPPED);
    logger.LogMessage("free text", 7);
    ASSERT_EQ(3u, context.calls.size());
    EXPECT_EQ("-203\tNo Space left in the stsd box", context.calls[0].text);
    // A status passed alone is logged with its table text. Errors go out at level 2 and warnings
    // at level 3.
    EXPECT_EQ(2, context.calls[0].level);
    EXPECT_EQ("-302\tInvalid H264 packet has been dropped", context.calls[1].text);
    EXPECT_EQ(3, context.calls[1].level);
    EXPECT_EQ("free text", context.calls[2].text);
    EXPECT_EQ(7, context.calls[2].level);
    // All three calls, both status-based and free text, report origin 1.
    for (auto const& call : context.calls) EXPECT_EQ(1, call.origin);
}

TEST(RecordingLogger, WithoutContextDoesNothing) {
    // A logger with a null context must accept every kind of call without failing. The test checks
    // only that nothing crashes.
    Quenda_New::CF4VRecordingLogger logger(nullptr);
    logger.LogMessage(Quenda_New::RECORDING_UNKNOWN_ERROR);
    logger.LogMessage(Quenda_New::RECORDING_WARN_NO_AUDIO_ENDER);
    logger.LogMessage("text", 2);
    SUCCEED();
}

}  // namespace
