/*
 * Maps listening onto the engine's two BIND replies: the first leads to OnListen and a new wait,
 * the second to OnAccept, after which Accept hands over the control connection. m_accepted marks
 * the time between OnAccept and Accept.
 */
#include "runtime/net/socks5_proxy_tcp_listen_socket.h"

namespace korvane::av {

CXPSocks5ProxyTCPListenSocket::CXPSocks5ProxyTCPListenSocket() {
    m_engine.SetSink(this);
}

bool CXPSocks5ProxyTCPListenSocket::SetProxyInfo(const char* host, uint16_t port, const char* user,
                                                 const char* password) {
    return SetSock5ProxyInfo(m_info, host, port, user, password);
}

bool CXPSocks5ProxyTCPListenSocket::Listen(uint32_t, uint16_t, uint32_t acceptTimeout_ms, int) {
    // The engine's wait takes 0 as no deadline.
    m_timeout = acceptTimeout_ms == kNoAcceptTimeout ? 0 : acceptTimeout_ms;
    // A mark left from an earlier Listen would let Accept detach the new control connection before
    // a peer has come, and would make OnSock5Close ignore its end.
    m_accepted = 0;
    m_engine.SetProxyInfo(m_info);
    m_engine.Sock5Bind(m_timeout);
    return true;
}

bool CXPSocks5ProxyTCPListenSocket::GetSocketName(uint32_t& ip, uint16_t& port) {
    m_engine.GetOuterProxyInfo(ip, port);
    return ip != 0 && port != 0;
}

int64_t CXPSocks5ProxyTCPListenSocket::Accept() {
    if (!m_accepted) return -1;
    // Cleared first, so the connection is given out once and a second call returns -1.
    m_accepted = 0;
    return m_engine.Detach();
}

void CXPSocks5ProxyTCPListenSocket::OnSock5Bind(uint8_t ok) {
    // The engine holds no registration after a reply: wait for the second one here.
    if (ok && !m_engine.WaitBindAccept(m_timeout)) ok = 0;
    if (!ok) {
        m_engine.Close();
        if (m_sink) m_sink->OnClose(this);
        return;
    }
    uint32_t ip = 0;
    uint16_t port = 0;
    m_engine.GetOuterProxyInfo(ip, port);
    if (m_sink) m_sink->OnListen(ip, port, this);
}

void CXPSocks5ProxyTCPListenSocket::OnSock5Accept(uint8_t ok) {
    if (!ok) {
        m_engine.Close();
        if (m_sink) m_sink->OnClose(this);
        return;
    }
    m_accepted = 1;
    if (m_sink) m_sink->OnAccept(this);
}

void CXPSocks5ProxyTCPListenSocket::OnSock5Close() {
    // The wait for the peer ended (the proxy closed or the deadline passed): listening is over.
    if (m_accepted) return;
    m_engine.Close();
    if (m_sink) m_sink->OnClose(this);
}

}  // namespace korvane::av
