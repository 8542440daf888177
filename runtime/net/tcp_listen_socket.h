#pragma once
// CXPTCPListenSocket: a listening TCP socket on the event pump that tells its sink when a
// connection is waiting; the sink takes it with Accept(). With an accept deadline, a deadline
// passing without a connection ends listening with OnClose; each connection restarts it.

#include "runtime/net/fe_socket.h"
#include "runtime/net/xp_socket_interfaces.h"

namespace korvane::av {

class CXPTCPListenSocket : public CXPITCPListenSocket, public CXPFESocketSink {
public:
    CXPTCPListenSocket();

    void SetSink(CXPITCPListenSocketSink* sink) override { m_sink = sink; }
    // Binds ip:port (0 = any) without address reuse, listens and reports OnListen with the bound
    // port (and the preferred local address when bound to any); false, without a callback, on failure.
    bool Listen(uint32_t ip, uint16_t port, uint32_t acceptTimeout_ms, int backlog) override;
    bool GetSocketName(uint32_t& ip, uint16_t& port) override;
    bool Attach(int64_t descriptor, uint32_t acceptTimeout_ms) override;
    int64_t Accept() override;
    void Close() override;

private:
    void OnRecv() override;
    void OnSend() override {}
    void OnClose() override;
    void OnTimeout() override;
    // Registers accept interest: persistent without a deadline, else once with it.
    bool WatchAccept();

    uint32_t m_acceptTimeout = 0;
    CXPFESocket m_socket;
    CXPITCPListenSocketSink* m_sink = nullptr;
};

}  // namespace korvane::av
