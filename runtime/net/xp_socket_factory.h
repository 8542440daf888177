#pragma once
// Factories of the plain (no proxy) socket objects; each returns a new object with one owner,
// destroyed with delete through its interface. Call them on the I/O task that will own the socket.

#include "runtime/net/xp_socket_interfaces.h"

namespace korvane::av {

// A plain TCP socket for a connected descriptor.
CXPITCPSocket* XPCreateTCPSocket();
// A connecting TCP socket without proxy.
CXPITCPCnnSocket* XPCreateNoneProxyCnnTCPSocket();
// A UDP socket without proxy.
CXPIUDPSocket* XPCreateNoneProxyUDPSocket();

}  // namespace korvane::av
