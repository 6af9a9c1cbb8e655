#pragma once

#include <string>

namespace orx {
namespace mp4 {

// Why a status was raised, for the line printed after the status text: the
// system's error number (errno) of the call that failed, or the words of a
// refusal the system did not report. Parse and recording statuses carry it
// alike.
class StatusCause {
public:
    StatusCause() = default;
    static StatusCause ofSystemError(int error);
    // The system's reason, then on a line of its own what made the run meet
    // it (a limit it needed more of than it had, say).
    static StatusCause ofSystemError(int error, std::string const& explanation);
    static StatusCause because(char const* why);

    // The refusal's own words, else the system's text for its error number
    // and the explanation after it; empty when there is neither.
    std::string text() const;

private:
    int m_systemError = 0;
    std::string m_why;
    std::string m_explanation;
};

}  // namespace mp4
}  // namespace orx
