#pragma once
// CXPSocks5ProxyTCPListenSocket: a listening socket through a SOCKS5 proxy's BIND command. The
// first BIND reply gives the outer address on which the proxy listens (OnListen); the socket then
// waits for the second reply, which says a peer connected (OnAccept); Accept() hands over the
// control connection, now the peer's connection. A failure, or the wait ending without a peer,
// closes the control connection and gives OnClose.

#include <string>

#include "runtime/net/sock5_proxy_tcp.h"
#include "runtime/net/xp_socket_interfaces.h"

namespace korvane::av {

class CXPSocks5ProxyTCPListenSocket : public CXPITCPListenSocket, public CXPSock5ProxyTCPSink {
public:
    CXPSocks5ProxyTCPListenSocket();

    // False unless a host and a non-zero port are given; null user and password leave them empty.
    bool SetProxyInfo(const char* host, uint16_t port, const char* user, const char* password);
    void SetSink(CXPITCPListenSocketSink* sink) override { m_sink = sink; }
    // Starts the BIND; ip, port and backlog are the proxy's business. The accept time-out (ms)
    // bounds every handshake step and the wait for the peer. True.
    bool Listen(uint32_t ip, uint16_t port, uint32_t acceptTimeout_ms, int backlog) override;
    // The outer address of the first BIND reply; false while it is not known.
    bool GetSocketName(uint32_t& ip, uint16_t& port) override;
    bool Attach(int64_t, uint32_t) override { return false; }
    // After OnAccept: the peer's connection (once); otherwise -1.
    int64_t Accept() override;
    void Close() override { m_engine.Close(); }

private:
    void OnSock5Connect(uint8_t) override {}
    void OnSock5Bind(uint8_t ok) override;
    void OnSock5Accept(uint8_t ok) override;
    void OnSock5Udp(uint8_t, uint32_t, uint16_t) override {}
    void OnSock5Receive() override {}
    void OnSock5Send() override {}
    void OnSock5Close() override;

    tagSock5ProxyInfo m_info;
    uint32_t m_timeout = CXPSock5ProxyTCP::kDefaultTimeoutMs;
    uint8_t m_accepted = 0;
    CXPSock5ProxyTCP m_engine;
    CXPITCPListenSocketSink* m_sink = nullptr;
};

}  // namespace korvane::av
