/*
 * Each exception owns its reason on the heap, so a copy duplicates the text and stays valid after
 * its source is gone.
 */
#include "core/NBException.h"

#include "core/NBString.h"
#include "logging/DiagnosticLogger.h"

NBThrowable::~NBThrowable() = default;

NBException::NBException() : m_reason(new NBString()) {}

NBException::NBException(NBString const& reason) : m_reason(new NBString(reason)) {}

NBException::NBException(NBException const& other) : NBThrowable(other), m_reason(new NBString(*other.m_reason)) {}

NBException& NBException::operator=(NBException const& other) {
    *m_reason = *other.m_reason;
    return *this;
}

NBException::~NBException() = default;

NBString const& NBException::getReason() const { return *m_reason; }

namespace orx {
namespace util {

template <>
FailedException lastNativeErrorToException<FailedException>() {
    // The reason is the message of the code that DiagnosticLogger gives as the last native error.
    return FailedException(NBString(DiagnosticLogger::getLastNativeErrorCode().message().c_str()));
}

}  // namespace util
}  // namespace orx
