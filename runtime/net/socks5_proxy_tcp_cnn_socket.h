#pragma once
// CXPSocks5ProxyTCPCnnSocket: a connecting TCP socket that reaches its target through a SOCKS5
// proxy's CONNECT command. The outcome reaches the connect sink once; on success the user takes
// the tunnelled descriptor with Detach().

#include <string>

#include "runtime/net/sock5_proxy_tcp.h"
#include "runtime/net/xp_socket_interfaces.h"

namespace korvane::av {

class CXPSocks5ProxyTCPCnnSocket : public CXPITCPCnnSocket, public CXPSock5ProxyTCPSink {
public:
    CXPSocks5ProxyTCPCnnSocket();

    // False unless a host and a non-zero port are given; null user and password leave them empty.
    bool SetProxyInfo(const char* host, uint16_t port, const char* user, const char* password);
    void SetSink(CXPITCPCnnSocketSink* sink) override { m_sink = sink; }
    // False unless host, port and time-out (ms) are given; otherwise starts the handshake and gives
    // true, also when it failed at once (the sink then heard the failure during the call).
    bool Connect(const char* host, uint16_t port, uint32_t timeout_ms) override;
    int64_t Detach() override { return m_engine.Detach(); }
    // Tells the connect sink the outcome.
    void CallOnConnect(uint8_t ok);

private:
    void OnSock5Connect(uint8_t ok) override { CallOnConnect(ok); }
    void OnSock5Bind(uint8_t) override {}
    void OnSock5Accept(uint8_t) override {}
    void OnSock5Udp(uint8_t, uint32_t, uint16_t) override {}
    void OnSock5Receive() override {}
    void OnSock5Send() override {}
    void OnSock5Close() override {}

    tagSock5ProxyInfo m_info;
    uint32_t m_timeout = CXPSock5ProxyTCP::kDefaultTimeoutMs;
    CXPSock5ProxyTCP m_engine;
    CXPITCPCnnSocketSink* m_sink = nullptr;
};

}  // namespace korvane::av
