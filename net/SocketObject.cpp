/*
 * Owns one descriptor: the destructor and reset close it unless release has handed it on. The
 * local and peer address texts are read once through SockAddrStore and then kept.
 */
#include "net/SocketObject.h"

#include <unistd.h>

#include "net/SockAddrStore.h"

namespace orx {
namespace util {

SocketObject::SocketObject(int descriptor) : m_descriptor(descriptor) {}

SocketObject::~SocketObject() {
    reset(-1);
}

int SocketObject::release() {
    int const descriptor = m_descriptor;
    m_descriptor = -1;
    return descriptor;
}

int SocketObject::reset(int descriptor) {
    // Passing the descriptor already held closes nothing, so a value can be handed back without
    // losing it.
    if (descriptor != m_descriptor) {
        if (m_descriptor != -1) {
            ::close(m_descriptor);
        }
        m_descriptor = descriptor;
    }
    return descriptor;
}

int SocketObject::reset(SocketObject& other) {
    // The other object releases first, so its destructor will not close the descriptor now held
    // here.
    return reset(other.release());
}

NBString SocketObject::getIp() const {
    // An empty text counts as not yet read, so a lookup that yields nothing is tried again on the
    // next call.
    if (m_localIp.isEmpty() && m_descriptor != -1) {
        m_localIp = SockAddrStore(m_descriptor, SockAddrStore::GET_LOCAL, 0).getIp(0);
    }
    return m_localIp;
}

NBString SocketObject::getPeerIp() const {
    if (m_peerIp.isEmpty() && m_descriptor != -1) {
        m_peerIp = SockAddrStore(m_descriptor, SockAddrStore::GET_PEER, 0).getIp(0);
    }
    return m_peerIp;
}

}  // namespace util
}  // namespace orx
