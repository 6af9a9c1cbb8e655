#pragma once

// The counted owner of one socket descriptor: the descriptor is closed when
// the last pointer lets go. The address texts are cached on first use.

#include <boost/noncopyable.hpp>

#include "core/NBObject.h"
#include "core/NBString.h"

namespace orx {
namespace util {

class SocketObject : public NBObject, private boost::noncopyable {
public:
    explicit SocketObject(int descriptor = -1);
    ~SocketObject() override;

    int get() const { return m_descriptor; }
    // Gives up the descriptor without closing it.
    int release();
    // Closes the held descriptor (when different) and holds the new one.
    int reset(int descriptor);
    int reset(SocketObject& other);

    // The numeric texts of the local and the peer end; empty without a descriptor.
    NBString getIp() const;
    NBString getPeerIp() const;

private:
    int m_descriptor;
    mutable NBString m_localIp;
    mutable NBString m_peerIp;
};

class SocketObjectPtr : public NBPtr<SocketObject, NBObject> {
public:
    SocketObjectPtr() = default;
    explicit SocketObjectPtr(SocketObject* object) : NBPtr<SocketObject, NBObject>(object) {}
    SocketObjectPtr(SocketObjectPtr const& other) = default;
    SocketObjectPtr& operator=(SocketObjectPtr const& other) = default;
};

}  // namespace util
}  // namespace orx
