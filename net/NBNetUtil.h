#pragma once

// Socket helpers: closing, Unix-domain addresses and socket options. Failures
// a caller cannot see in a result go to the diagnostic logger.

#include <sys/socket.h>
#include <sys/un.h>

#include "core/NBString.h"

// Closes the descriptor; a failure other than "not connected" is logged as a warning.
void NBCloseSocket(int descriptor);

namespace orx {
namespace util {

// The address of a Unix-domain socket, in the abstract namespace when asked;
// an empty or too long path is logged and gives a zeroed address (family 0).
sockaddr_un createUnixDomainAddress(NBString const& path, bool abstract);

// setsockopt/getsockopt; on failure the system's error text is handed back
// and nothing is logged.
bool setSockOpt(int socket, int level, int option, void const* value, unsigned int length, NBString& errorText);
bool getSockOpt(int socket, int level, int option, void* value, unsigned int* length, NBString& errorText);

}  // namespace util
}  // namespace orx
