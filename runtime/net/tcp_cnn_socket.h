#pragma once
// CXPTCPCnnSocket: makes one non-blocking TCP connection and reports its outcome once through
// OnConnected; the user then takes the descriptor with Detach() into another socket object.

#include "runtime/base/strutf8.h"
#include "runtime/net/fe_socket.h"
#include "runtime/net/xp_socket_interfaces.h"

namespace korvane::av {

class CXPTCPCnnSocket : public CXPFESocketSink, public CXPITCPCnnSocket {
public:
    CXPTCPCnnSocket();

    // Local address (dotted text, empty = none) and port bound before the next Connect.
    void SetIpAndPort2Bind(const char* ip, uint16_t port) override;
    void SetSink(CXPITCPCnnSocketSink* sink) override { m_sink = sink; }
    // Resolves host (blocking for a name), starts the connect and waits for the first of writable,
    // closed or timeout_ms; true when the attempt is under way.
    bool Connect(const char* host, uint16_t port, uint32_t timeout_ms) override;
    int64_t Detach() override { return m_socket.Detach(); }

private:
    void OnRecv() override {}
    void OnSend() override;
    void OnClose() override;
    void OnTimeout() override;

    xp::strutf8 m_bindIp;
    uint16_t m_bindPort = 0;
    CXPFESocket m_socket;
    CXPITCPCnnSocketSink* m_sink = nullptr;
};

}  // namespace korvane::av
