/*
 * Wraps socket system calls for the network code. It closes descriptors and logs failures as
 * warnings through the diagnostic logger. It builds Unix-domain addresses with length checks. It
 * sets or reads socket options and hands the system error text back to the caller. The constants
 * at the top are the facility and message numbers the logger receives.
 */
#include "net/NBNetUtil.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/NBSystemPath.h"
#include "logging/DiagnosticLogger.h"
#include "logging/DiagnosticMessage.h"

namespace {

int const kFacility = 263;
int const kCloseFailed = 1008;
int const kEmptyUnixPath = 1173;
int const kUnixPathTooLong = 1407;

// Room in sun_path, which must also hold the terminating zero, or the leading zero of an abstract
// name.
std::size_t const kUnixPathRoom = sizeof(sockaddr_un::sun_path);

NBString systemErrorText(int error) {
    char buffer[256];
    // The GNU form may return a static text instead of filling the buffer.
    char const* text = strerror_r(error, buffer, sizeof buffer);
    return NBString(text != nullptr ? text : "");
}

}  // namespace

void NBCloseSocket(int descriptor) {
    // Linux releases the descriptor even when close is interrupted; closing it
    // again could close a descriptor another thread has just been given.
    if (::close(descriptor) == 0) {
        return;
    }
    // errno is copied at once, since formatting and logging below can change it.
    int const error = errno;
    // EINTR needs no retry because the descriptor is already released, and ENOTCONN is not
    // reported.
    if (error == EINTR || error == ENOTCONN) {
        return;
    }
    NBString const text = NBString::formatString(L"close failed on socket %d with %d (%S)", descriptor, error,
                                                 systemErrorText(error).c_str());
    DiagnosticLogger::Instance().log(WarningMessage(kFacility, kCloseFailed, NBString(L"NBCloseSocket"), text));
}

namespace orx {
namespace util {

sockaddr_un createUnixDomainAddress(NBString const& path, bool abstract) {
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    NBSystemPath const local(path);
    // The length is that of the path in the system's byte encoding, which can differ from its
    // character count.
    std::size_t const length = local.bytes().size();
    if (path.isEmpty() || length == 0) {
        DiagnosticLogger::Instance().log(
            ErrorMessage(kFacility, kEmptyUnixPath, NBString(L"Empty Unix sockets are not supported")));
        return address;
    }
    std::size_t const offset = abstract ? 1 : 0;
    // At least one zero byte must remain: with Linux's 108-byte sun_path, a plain path may have at
    // most 107 bytes and an abstract one 106.
    if (offset + length >= kUnixPathRoom) {
        DiagnosticLogger::Instance().log(ErrorMessage(kFacility, kUnixPathTooLong, path,
                                                      NBString::toString(static_cast<unsigned long>(length)),
                                                      NBString::toString(static_cast<unsigned long>(kUnixPathRoom))));
        return address;
    }
    // For an abstract address the first byte stays zero, which marks the name as abstract. No
    // terminator is copied because the buffer was zeroed beforehand.
    std::memcpy(address.sun_path + offset, local.c_str(), length);
    // The family is set only here, so a failed build is recognizable by a sun_family of 0.
    address.sun_family = AF_UNIX;
    return address;
}

bool setSockOpt(int socket, int level, int option, void const* value, unsigned int length, NBString& errorText) {
    if (::setsockopt(socket, level, option, value, length) == 0) {
        return true;
    }
    int const error = errno;
    errorText = DiagnosticLogger::Instance().getNativeErrorText(static_cast<unsigned int>(error));
    return false;
}

bool getSockOpt(int socket, int level, int option, void* value, unsigned int* length, NBString& errorText) {
    // The length goes through a socklen_t copy, is copied back only on success, and a null length
    // pointer passes null to the call.
    socklen_t room = length != nullptr ? *length : 0;
    if (::getsockopt(socket, level, option, value, length != nullptr ? &room : nullptr) == 0) {
        if (length != nullptr) {
            *length = room;
        }
        return true;
    }
    int const error = errno;
    errorText = DiagnosticLogger::Instance().getNativeErrorText(static_cast<unsigned int>(error));
    return false;
}

}  // namespace util
}  // namespace orx
