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
    static StatusCause because(char const* why);

    // The refusal's own words, else the system's text for its error number;
    // empty when there is neither.
    std::string text() const;

private:
    int m_systemError = 0;
    std::string m_why;
};

}  // namespace mp4
}  // namespace orx
