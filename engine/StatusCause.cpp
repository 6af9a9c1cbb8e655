#include "engine/StatusCause.h"

#include <cstring>

namespace orx {
namespace mp4 {

StatusCause StatusCause::ofSystemError(int error) {
    StatusCause cause;
    cause.m_systemError = error;
    return cause;
}

StatusCause StatusCause::because(char const* why) {
    StatusCause cause;
    cause.m_why = why;
    return cause;
}

std::string StatusCause::text() const {
    if (!m_why.empty()) return m_why;
    return m_systemError == 0 ? std::string() : std::string(std::strerror(m_systemError));
}

}  // namespace mp4
}  // namespace orx
