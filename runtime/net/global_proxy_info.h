#pragma once
// The process-wide proxy setting read by the proxy-aware socket factories. It has no lock: set it
// before connections are made; a change affects only sockets created afterwards.

#include <cstdint>
#include <string>

namespace korvane::av {

enum XPProxyType : int {
    XPPROXY_NONE = 0,
    XPPROXY_HTTP = 1,    // HTTP CONNECT proxy
    XPPROXY_SOCKS5 = 2,  // SOCKS5 proxy
};

struct tagXPGobalProxyInfo {
    int type = XPPROXY_NONE;
    std::string host;
    uint16_t port = 0;
    std::string userName;
    std::string password;  // a secret: never logged
};

// Stores type and port. Each text replaces the stored one when given; null keeps it and an empty
// text clears it (so credentials can be withdrawn).
void XPSetGlobalProxyInfo(int type, const char* host, uint16_t port, const char* user, const char* password);
// Stores the type and each value whose out-pointer is non-null; texts point at the stored copies
// (null when empty).
void XPGetGlobalProxyInfo(int* type, const char** host, uint16_t* port, const char** user,
                          const char** password);

}  // namespace korvane::av
