#pragma once

#include <boost/system/error_code.hpp>

// The process-wide diagnostic channel. For now only its native-error helpers
// exist; the sinks, system log and server-log writer come with the logging
// subsystem.
class DiagnosticLogger {
public:
    static int getLastNativeError();
    static boost::system::error_code getLastNativeErrorCode();
    static boost::system::error_code getNativeErrorCode(int error);
    static boost::system::error_code getErrnoErrorCode(int error);
    static boost::system::error_code getErrnoErrorCode();
};
