#pragma once
// Proxy-aware socket factories: a direct, HTTP CONNECT or SOCKS5 socket by proxy type
// (XPProxyType). Each returns a new object with one owner, destroyed with delete through its
// interface, or null for a type above 2 or proxy data the socket refuses (no host, port 0). Call
// them on the I/O task that will own the socket.

#include <cstdint>

#include "runtime/net/xp_socket_interfaces.h"

namespace korvane::av {

// Type 0: direct; 1: HTTP CONNECT; 2: SOCKS5 CONNECT.
CXPITCPCnnSocket* XPCreateProxyCnnTCPSocket(int type, const char* host, uint16_t port, const char* user,
                                            const char* password);
// Types 0 and 1: direct (an HTTP proxy carries no datagrams); 2: through a SOCKS5 relay.
CXPIUDPSocket* XPCreateProxyUDPSocket(int type, const char* host, uint16_t port, const char* user,
                                      const char* password);
// The same with the process-wide proxy setting.
CXPITCPCnnSocket* XPCreateCnnTCPSocket();
CXPIUDPSocket* XPCreateUDPSocket();

// Types 0 and 1: a direct listening socket; 2: listening through a SOCKS5 BIND.
CXPITCPListenSocket* XPCreateProxyTCPListenSocket(int type, const char* host, uint16_t port, const char* user,
                                                  const char* password);
// The same with the process-wide proxy setting.
CXPITCPListenSocket* XPCreateTCPListenSocket();
// A direct listening socket.
CXPITCPListenSocket* XPCreateNoneProxyTCPListenSocket();

}  // namespace korvane::av
