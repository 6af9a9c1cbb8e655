#pragma once

#include "core/NBMBString.h"
#include "core/NBString.h"

// A remote log server that receives every line of a log, one datagram per
// line: the server id, '|', the line in UTF-8 and a zero byte.
class KRSLogServer {
public:
    // Resolves the host and connects a socket of the given type to the
    // first of its addresses that accepts; without one, log() fails.
    KRSLogServer(NBString const& serverId, NBString const& host, int port, int socketType);
    virtual ~KRSLogServer();
    KRSLogServer(KRSLogServer const&) = delete;
    KRSLogServer& operator=(KRSLogServer const&) = delete;

    // true when the whole datagram went out.
    bool log(NBMBString const& line);

    bool isConnected() const { return m_socket != -1; }
    NBMBString const& getServerId() const { return m_serverId; }
    NBMBString const& getHost() const { return m_host; }
    int getPort() const { return m_port; }

private:
    NBMBString m_serverId;
    NBMBString m_host;
    int m_port;
    int m_socketType;
    int m_socket;
};
