/*
 * Turns a proxy type into a concrete connecting, UDP or listening socket. The typed functions
 * switch on the number and send sockets that need a proxy through WithProxyInfo. The shorter ones
 * read the process-wide setting into a GlobalProxy and call the typed function with it, so both
 * routes follow the same rules. The setting is read on each such call, so a change shows in the
 * next socket created.
 */
#include "runtime/net/proxy_socket_factory.h"

#include "runtime/net/global_proxy_info.h"
#include "runtime/net/http_proxy_tcp_cnn_socket.h"
#include "runtime/net/socks5_proxy_tcp_cnn_socket.h"
#include "runtime/net/socks5_proxy_tcp_listen_socket.h"
#include "runtime/net/socks5_proxy_udp_socket.h"
#include "runtime/net/tcp_cnn_socket.h"
#include "runtime/net/tcp_listen_socket.h"
#include "runtime/net/udp_socket.h"

namespace korvane::av {

namespace {
// A proxy socket given its proxy data, or null (the socket destroyed) when it refuses them.
template <class Socket>
Socket* WithProxyInfo(Socket* socket, const char* host, uint16_t port, const char* user,
                      const char* password) {
    // Socket is still the concrete class here, so the delete below does not depend on an
    // interface's destructor.
    if (socket->SetProxyInfo(host, port, user, password)) return socket;
    delete socket;
    return nullptr;
}

// A snapshot for one factory call. It holds the string pointers it was given and copies no text,
// so it should not be kept longer than that call.
struct GlobalProxy {
    int type = 0;
    const char* host = nullptr;
    uint16_t port = 0;
    const char* user = nullptr;
    const char* password = nullptr;
    GlobalProxy() { XPGetGlobalProxyInfo(&type, &host, &port, &user, &password); }
};
}  // namespace

CXPITCPCnnSocket* XPCreateProxyCnnTCPSocket(int type, const char* host, uint16_t port, const char* user,
                                            const char* password) {
    switch (type) {
        case XPPROXY_NONE:
            // Host, port and credentials are ignored for a direct socket and may be null.
            return new CXPTCPCnnSocket();
        case XPPROXY_HTTP:
            return WithProxyInfo(new CXPHttpProxyTCPCnnSocket(), host, port, user, password);
        case XPPROXY_SOCKS5:
            return WithProxyInfo(new CXPSocks5ProxyTCPCnnSocket(), host, port, user, password);
        default:
            return nullptr;
    }
}

CXPIUDPSocket* XPCreateProxyUDPSocket(int type, const char* host, uint16_t port, const char* user,
                                      const char* password) {
    switch (type) {
        case XPPROXY_NONE:
        case XPPROXY_HTTP:
            // The proxy data are not looked at: type 1 with a null host still gives a UDP socket,
            // while the TCP function would hand the same data to SetProxyInfo, which can refuse
            // them.
            return new CXPUDPSocket();
        case XPPROXY_SOCKS5:
            return WithProxyInfo(new CXPSocks5ProxyUDPSocket(), host, port, user, password);
        default:
            // An unknown type gives null and not a direct socket, so traffic never bypasses a
            // proxy because of a bad number.
            return nullptr;
    }
}

CXPITCPCnnSocket* XPCreateCnnTCPSocket() {
    const GlobalProxy proxy;
    return XPCreateProxyCnnTCPSocket(proxy.type, proxy.host, proxy.port, proxy.user, proxy.password);
}

CXPIUDPSocket* XPCreateUDPSocket() {
    const GlobalProxy proxy;
    return XPCreateProxyUDPSocket(proxy.type, proxy.host, proxy.port, proxy.user, proxy.password);
}

CXPITCPListenSocket* XPCreateProxyTCPListenSocket(int type, const char* host, uint16_t port, const char* user,
                                                  const char* password) {
    switch (type) {
        case XPPROXY_NONE:
        case XPPROXY_HTTP:
            return new CXPTCPListenSocket();
        case XPPROXY_SOCKS5:
            return WithProxyInfo(new CXPSocks5ProxyTCPListenSocket(), host, port, user, password);
        default:
            return nullptr;
    }
}

CXPITCPListenSocket* XPCreateTCPListenSocket() {
    const GlobalProxy proxy;
    return XPCreateProxyTCPListenSocket(proxy.type, proxy.host, proxy.port, proxy.user, proxy.password);
}

CXPITCPListenSocket* XPCreateNoneProxyTCPListenSocket() {
    // Stays direct even while the process-wide setting names a SOCKS5 proxy.
    return new CXPTCPListenSocket();
}

}  // namespace korvane::av
