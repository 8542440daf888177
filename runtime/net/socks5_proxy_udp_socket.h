#pragma once
// CXPSocks5ProxyUDPSocket: a UDP socket whose datagrams travel through a SOCKS5 proxy's UDP
// ASSOCIATE relay. Create binds the local socket and starts the association on a control
// connection; OnBind reports its outcome. Only datagrams sent from the relay's own address and
// port are accepted, and only those with FRAG 0 and an IPv4 source.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/net/fe_socket.h"
#include "runtime/net/sock5_proxy_tcp.h"
#include "runtime/net/xp_socket_interfaces.h"

namespace korvane::av {

class CXPSocks5ProxyUDPSocket : public CXPIUDPSocket, public CXPFESocketSink, public CXPSock5ProxyTCPSink {
public:
    // Bytes of the send and receive buffers: the largest relayed datagram with its header.
    static constexpr uint32_t kBufferSize = 81920;

    CXPSocks5ProxyUDPSocket();
    ~CXPSocks5ProxyUDPSocket() override;

    // False unless a host and a non-zero port are given; null user and password leave them empty.
    bool SetProxyInfo(const char* host, uint16_t port, const char* user, const char* password);
    // Binds a local datagram socket to ip:port and starts the association (step time-out in ms);
    // true when both happened. OnBind follows with the outcome.
    bool Create(uint32_t timeout_ms, uint32_t ip, uint16_t port) override;
    void SetSink(CXPIUDPSocketSink* sink) override { m_sink = sink; }
    bool Attach(int64_t descriptor) override;
    int64_t Detach() override;
    int64_t NativeSocket() override { return m_socketCopy.load(std::memory_order_acquire); }
    // One datagram to ip:port through the relay: length when it went out whole, else 0. Any thread.
    int SendTo(const char* ip, uint16_t port, const uint8_t* data, uint32_t length) override;
    int SendTo(uint32_t ip, uint16_t port, const uint8_t* data, uint32_t length) override;
    // One relayed datagram's payload moved to the start of buffer: its length, 0 when dropped.
    int RecvFrom(uint8_t* buffer, uint32_t size, uint32_t& ip, uint16_t& port) override;
    bool SetSendBufferSize(int size) override;
    bool SetRecvBufferSize(int size) override;
    bool GetSocketName(uint32_t& ip, uint16_t& port) override;
    bool SelectEvent(int events, uint8_t remove) override { return m_udp.SelectEvent(events, remove); }
    // Closes the local socket and the control connection.
    bool Close() override;

private:
    // Pump events of the local datagram socket.
    void OnRecv() override;
    void OnSend() override {}
    // The descriptor failed and is closed; nothing is reported.
    void OnClose() override { m_socketCopy.store(-1, std::memory_order_release); }
    // Engine events.
    void OnSock5Connect(uint8_t) override {}
    void OnSock5Bind(uint8_t) override {}
    void OnSock5Accept(uint8_t) override {}
    void OnSock5Udp(uint8_t ok, uint32_t ip, uint16_t port) override;
    void OnSock5Receive() override {}
    void OnSock5Send() override {}
    void OnSock5Close() override {}

    // Reads one datagram into the receive buffer and checks it; the payload length (0 when dropped)
    // with the payload at m_recvBuffer + 10.
    int ReadRelayed(uint32_t& ip, uint16_t& port);
    // The relay's address and port (0 while none is known).
    void GetRelay(uint32_t& ip, uint16_t& port);
    // Sends header + payload (already in the send buffer, total bytes) to the relay; m_sendLock held.
    int SendRelayed(uint32_t total, uint32_t length);
    // Allocates a buffer on first use; false (logged) when that fails.
    bool EnsureBuffer(std::unique_ptr<uint8_t[]>& buffer, const char* failText);

    CXPIUDPSocketSink* m_sink = nullptr;
    // The UDP descriptor for senders on other threads (-1 when none).
    std::atomic<int64_t> m_socketCopy{-1};
    CXPFESocket m_udp;
    CXPSock5ProxyTCP m_engine;
    tagSock5ProxyInfo m_info;
    std::unique_ptr<uint8_t[]> m_recvBuffer;
    // Senders on other threads share the send buffer and read the relay: both under this lock.
    std::mutex m_sendLock;
    std::string m_relayText;
    uint32_t m_relayIp = 0;
    uint16_t m_relayPort = 0;
    std::unique_ptr<uint8_t[]> m_sendBuffer;
};

}  // namespace korvane::av
