#include "logging/KRSLogServer.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <vector>

#include "net/NBNetUtil.h"
#include "net/SockAddrStore.h"

KRSLogServer::KRSLogServer(NBString const& serverId, NBString const& host, int port, int socketType)
    : m_serverId(serverId.toMultiByte()),
      m_host(host.toMultiByte()),
      m_port(port),
      m_socketType(socketType),
      m_socket(-1) {
    SockAddrStore const store(host, SockAddrStore::RESOLVE_NAME, static_cast<unsigned short>(port), 0, 0);
    if (store.getLastError() != 0) {
        return;
    }
    for (unsigned int i = 0; i < store.getAddrCount(); ++i) {
        SockAddrStore const* address = store.getAddr(i);
        if (address == nullptr) {
            continue;
        }
        int const fd = ::socket(address->getFamily(), m_socketType, 0);
        if (fd == -1) {
            continue;
        }
        if (::connect(fd, address->getSockAddr(), address->getAddrLen()) == 0) {
            m_socket = fd;
            return;
        }
        // Every socket that did not connect is closed, not only the last.
        NBCloseSocket(fd);
    }
}

KRSLogServer::~KRSLogServer() {
    if (m_socket != -1) {
        NBCloseSocket(m_socket);
    }
}

bool KRSLogServer::log(NBMBString const& line) {
    if (m_socket == -1) {
        return false;
    }
    std::vector<char> datagram;
    datagram.reserve(static_cast<size_t>(m_serverId.size() + line.size() + 2));
    datagram.insert(datagram.end(), m_serverId.c_str(), m_serverId.c_str() + m_serverId.size());
    datagram.push_back('|');
    datagram.insert(datagram.end(), line.c_str(), line.c_str() + line.size());
    datagram.push_back('\0');
    ssize_t sent = ::send(m_socket, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    // A refusal is the report of an earlier datagram that found the server
    // down, not of this one: once the server is back, the send goes through.
    if (sent < 0 && errno == ECONNREFUSED) {
        sent = ::send(m_socket, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    }
    return sent == static_cast<ssize_t>(datagram.size());
}
