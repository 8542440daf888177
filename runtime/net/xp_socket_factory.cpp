/*
 * Ties each socket interface to its plain implementation, so callers depend on the interface
 * header and not on the concrete classes.
 */
#include "runtime/net/xp_socket_factory.h"

#include "runtime/net/tcp_cnn_socket.h"
#include "runtime/net/tcp_socket.h"
#include "runtime/net/udp_socket.h"

namespace korvane::av {

CXPITCPSocket* XPCreateTCPSocket() {
    return new CXPTCPSocket();
}
CXPITCPCnnSocket* XPCreateNoneProxyCnnTCPSocket() {
    return new CXPTCPCnnSocket();
}
CXPIUDPSocket* XPCreateNoneProxyUDPSocket() {
    return new CXPUDPSocket();
}

}  // namespace korvane::av
