/*
 * Builds a StatusCause in one of its forms and turns it into the line printed after a status. A
 * refusal's words take precedence; otherwise strerror's text is used, followed by the explanation
 * on its own line.
 */
#include "engine/StatusCause.h"

#include <cstring>

namespace orx {
namespace mp4 {

StatusCause StatusCause::ofSystemError(int error) {
    StatusCause cause;
    cause.m_systemError = error;
    return cause;
}

StatusCause StatusCause::ofSystemError(int error, std::string const& explanation) {
    StatusCause cause = ofSystemError(error);
    cause.m_explanation = explanation;
    return cause;
}

StatusCause StatusCause::because(char const* why) {
    StatusCause cause;
    cause.m_why = why;
    return cause;
}

std::string StatusCause::text() const {
    if (!m_why.empty()) return m_why;
    // An error number of 0 means no system error was recorded.
    if (m_systemError == 0) return std::string();
    std::string const reason = std::strerror(m_systemError);
    return m_explanation.empty() ? reason : reason + "\n" + m_explanation;
}

}  // namespace mp4
}  // namespace orx
