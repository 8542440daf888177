#pragma once
// CXPUDPSocket: a bound datagram socket on the event pump. Each readable event reads one datagram
// and hands it to the sink. A real receive error makes the socket re-create its descriptor on the
// same address and port; empty datagrams and would-block reads are ignored. SendTo may be called
// from any thread while the task thread receives.

#include <atomic>
#include <cstdint>
#include <memory>

#include "runtime/net/fe_socket.h"
#include "runtime/net/xp_socket_interfaces.h"

namespace korvane::av {

class CXPUDPSocket : public CXPIUDPSocket, public CXPFESocketSink {
public:
    // Bytes of the receive buffer and the least SO_SNDBUF / SO_RCVBUF a created socket gets.
    static constexpr uint32_t kBufferSize = 81920;

    CXPUDPSocket();
    ~CXPUDPSocket() override = default;

    // Creates a non-blocking datagram socket bound to ip:port (0 = any), registers it and reports
    // OnBind(1, address, port) (the preferred local address when bound to any). timeout_ms is unused.
    bool Create(uint32_t timeout_ms, uint32_t ip, uint16_t port) override;
    void SetSink(CXPIUDPSocketSink* sink) override { m_sink = sink; }
    bool Attach(int64_t descriptor) override;
    int64_t Detach() override;
    int64_t NativeSocket() override { return m_socketCopy.load(std::memory_order_acquire); }
    int SendTo(const char* ip, uint16_t port, const uint8_t* data, uint32_t length) override;
    int SendTo(uint32_t ip, uint16_t port, const uint8_t* data, uint32_t length) override;
    int RecvFrom(uint8_t* buffer, uint32_t size, uint32_t& ip, uint16_t& port) override;
    bool SetSendBufferSize(int size) override;
    bool SetRecvBufferSize(int size) override;
    bool GetSocketName(uint32_t& ip, uint16_t& port) override;
    bool SelectEvent(int events, uint8_t remove) override { return m_socket.SelectEvent(events, remove); }
    bool Close() override;

private:
    void OnRecv() override;
    void OnSend() override {}
    void OnClose() override;
    // Raises SO_SNDBUF and SO_RCVBUF to kBufferSize when below; returns them.
    void RaiseBuffers(int64_t descriptor, int& send, int& recv);
    // Replaces the descriptor with a new one bound to the remembered address and port.
    void RecoverSocket();
    void Adopt(int64_t descriptor);

    CXPIUDPSocketSink* m_sink = nullptr;
    std::atomic<int64_t> m_socketCopy{-1};
    CXPFESocket m_socket;
    std::unique_ptr<uint8_t[]> m_recvBuffer;
    uint32_t m_recvBufferSize = kBufferSize;
    uint32_t m_bindIp = 0;
    uint16_t m_bindPort = 0;
};

}  // namespace korvane::av
