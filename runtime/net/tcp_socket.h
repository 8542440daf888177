#pragma once
// CXPTCPSocket: a connected TCP descriptor on the event pump: readable -> OnRecv, writable -> OnSend,
// closed -> OnClose (descriptor already closed). Use it on the I/O task that created it.

#include <atomic>

#include "runtime/net/fe_socket.h"
#include "runtime/net/xp_socket_interfaces.h"

namespace korvane::av {

class CXPTCPSocket : public CXPFESocketSink, public CXPITCPSocket {
public:
    CXPTCPSocket();
    // Closes a descriptor still attached.
    ~CXPTCPSocket() override = default;

    void SetSink(CXPITCPSocketSink* sink) override { m_sink = sink; }
    bool Attach(int64_t descriptor) override;
    int64_t Detach() override;
    int64_t NativeSocket() override { return m_socketCopy.load(std::memory_order_acquire); }
    int Send(const void* data, uint32_t length) override;
    int Recv(void* buffer, uint32_t size) override;
    int GetUnReadDataLen() override;
    bool SetSendBufferSize(int size) override;
    bool GetSendBufferSize(int& size) override;
    bool SetRecvBufferSize(int size) override;
    bool GetRecvBufferSize(int& size) override;
    bool SetNoDelay(uint8_t on) override;
    bool GetSocketName(uint32_t& ip, uint16_t& port) override;
    bool GetPeerName(uint32_t& ip, uint16_t& port) override;
    bool SelectEvent(int events, uint8_t remove) override { return m_socket.SelectEvent(events, remove); }
    bool Close() override;
    bool GetSocketName(xp::strutf8& ip, uint16_t& port) override;
    bool GetPeerName(xp::strutf8& ip, uint16_t& port) override;
    // The task whose pump the socket uses (null off any task).
    CXPTaskBase* GetTask() const { return m_socket.GetTask(); }

private:
    void OnRecv() override;
    void OnSend() override;
    void OnClose() override;

    CXPFESocket m_socket;
    // Read by senders on other threads (the combining socket's locked variant).
    std::atomic<int64_t> m_socketCopy{-1};
    CXPITCPSocketSink* m_sink = nullptr;
};

}  // namespace korvane::av
