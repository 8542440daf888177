/*
 * Fits the connecting-socket interface onto the SOCKS5 engine: Connect adds the target to the
 * stored proxy data and starts the handshake, and the engine's outcome goes back to the connect
 * sink.
 */
#include "runtime/net/socks5_proxy_tcp_cnn_socket.h"

namespace korvane::av {

CXPSocks5ProxyTCPCnnSocket::CXPSocks5ProxyTCPCnnSocket() {
    m_engine.SetSink(this);
}

bool CXPSocks5ProxyTCPCnnSocket::SetProxyInfo(const char* host, uint16_t port, const char* user,
                                              const char* password) {
    return SetSock5ProxyInfo(m_info, host, port, user, password);
}

bool CXPSocks5ProxyTCPCnnSocket::Connect(const char* host, uint16_t port, uint32_t timeout_ms) {
    if (!host || !*host || port == 0 || timeout_ms == 0) return false;
    m_info.targetHost = host;
    m_info.targetPort = port;
    m_timeout = timeout_ms;
    // The engine keeps its own copy, so the target must be filled in before this call.
    m_engine.SetProxyInfo(m_info);
    m_engine.Sock5Connect(timeout_ms);
    return true;
}

void CXPSocks5ProxyTCPCnnSocket::CallOnConnect(uint8_t ok) {
    // closed stays 0 on failure too.
    if (m_sink) m_sink->OnConnected(ok, this, 0);
}

}  // namespace korvane::av
