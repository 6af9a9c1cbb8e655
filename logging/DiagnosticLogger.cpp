#include "logging/DiagnosticLogger.h"

#include <cerrno>

int DiagnosticLogger::getLastNativeError() { return errno; }

boost::system::error_code DiagnosticLogger::getLastNativeErrorCode() {
    return getNativeErrorCode(errno);
}

boost::system::error_code DiagnosticLogger::getNativeErrorCode(int error) {
    return boost::system::error_code(error, boost::system::system_category());
}

boost::system::error_code DiagnosticLogger::getErrnoErrorCode(int error) {
    return boost::system::error_code(error, boost::system::generic_category());
}

boost::system::error_code DiagnosticLogger::getErrnoErrorCode() { return getErrnoErrorCode(errno); }
