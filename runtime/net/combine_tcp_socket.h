#pragma once
// CXPCombineTCPSocket: a connected TCP descriptor as a packet stream. Whole packets are cut from the
// byte stream with a head length and a packet-length function and delivered one per readable event;
// Send takes exactly one whole packet and queues the unsent tail of at most one packet until the
// socket is writable again.

#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/net/packet_combiner.h"
#include "runtime/net/tcp_socket.h"
#include "runtime/net/xp_socket_interfaces.h"
#include "runtime/task/ref_count.h"

namespace korvane::av {

class CXPICombineTCPSocket;

class CXPICombineTCPSocketSink {
public:
    virtual ~CXPICombineTCPSocketSink() = default;
    // One whole packet; the bytes are reused after the call returns.
    virtual void OnRecv(const uint8_t* packet, uint32_t length, CXPICombineTCPSocket* socket) = 0;
    // Ready for the next Send (nothing queued, socket writable).
    virtual void OnSend(CXPICombineTCPSocket* socket) = 0;
    // The connection is closed.
    virtual void OnClose(CXPICombineTCPSocket* socket) = 0;
};

// A reference-counted sink; held by one reference while set.
class CXPICombineTCPSocketSinkSafe : public CRefCountSafe {
public:
    virtual void OnRecv(const uint8_t* packet, uint32_t length, CXPICombineTCPSocket* socket) = 0;
    virtual void OnSend(CXPICombineTCPSocket* socket) = 0;
    virtual void OnClose(CXPICombineTCPSocket* socket) = 0;
};

class CXPICombineTCPSocket {
public:
    virtual ~CXPICombineTCPSocket() = default;
    virtual void SetSink(CXPICombineTCPSocketSink* sink) = 0;
    virtual void SetSinkSafe(CXPICombineTCPSocketSinkSafe* sink) = 0;
    // Accepted when fn is set and 1 <= headLength <= maxPacketLength (bytes).
    virtual bool SetCombineInfo(uint32_t headLength, XPGetPacketLength fn, uint32_t maxPacketLength) = 0;
    virtual bool Attach(int64_t descriptor) = 0;
    virtual int64_t Detach() = 0;
    // length when the packet was sent or queued, 0 when refused.
    virtual uint32_t Send(const void* packet, uint32_t length) = 0;
    virtual int GetUnReadDataLen() = 0;
    virtual bool SetSendBufferSize(int size) = 0;
    virtual bool SetRecvBufferSize(int size) = 0;
    virtual bool SetNoDelay(uint8_t on) = 0;
    virtual bool GetSocketName(uint32_t& ip, uint16_t& port) = 0;
    virtual bool GetPeerName(uint32_t& ip, uint16_t& port) = 0;
    virtual bool SelectEvent(int events, uint8_t remove) = 0;
    virtual bool Close() = 0;
    virtual bool GetSocketName(xp::strutf8& ip, uint16_t& port) = 0;
    virtual bool GetPeerName(xp::strutf8& ip, uint16_t& port) = 0;
};

class CXPCombineTCPSocket : public CXPICombineTCPSocket, public CXPITCPSocketSink {
public:
    // Packets of this many bytes or more are refused in both directions.
    static constexpr uint32_t kMaxPacketLen = CXPPacketCombiner::kMaxPacketLen;

    // multithread: a lock lets another thread than the socket's task call Send.
    explicit CXPCombineTCPSocket(bool multithread);
    ~CXPCombineTCPSocket() override;

    void SetSink(CXPICombineTCPSocketSink* sink) override { m_sink = sink; }
    void SetSinkSafe(CXPICombineTCPSocketSinkSafe* sink) override;
    bool SetCombineInfo(uint32_t headLength, XPGetPacketLength fn, uint32_t maxPacketLength) override;
    bool Attach(int64_t descriptor) override;
    int64_t Detach() override { return m_socket.Detach(); }
    uint32_t Send(const void* packet, uint32_t length) override;
    int GetUnReadDataLen() override { return m_socket.GetUnReadDataLen(); }
    bool SetSendBufferSize(int size) override { return m_socket.SetSendBufferSize(size); }
    bool SetRecvBufferSize(int size) override { return m_socket.SetRecvBufferSize(size); }
    bool SetNoDelay(uint8_t on) override { return m_socket.SetNoDelay(on); }
    bool GetSocketName(uint32_t& ip, uint16_t& port) override { return m_socket.GetSocketName(ip, port); }
    bool GetPeerName(uint32_t& ip, uint16_t& port) override { return m_socket.GetPeerName(ip, port); }
    bool SelectEvent(int events, uint8_t remove) override { return m_socket.SelectEvent(events, remove); }
    bool Close() override { return m_socket.Close(); }
    bool GetSocketName(xp::strutf8& ip, uint16_t& port) override { return m_socket.GetSocketName(ip, port); }
    bool GetPeerName(xp::strutf8& ip, uint16_t& port) override { return m_socket.GetPeerName(ip, port); }

private:
    class RearmToken;

    void OnRecv(CXPITCPSocket* socket) override;
    void OnSend(CXPITCPSocket* socket) override;
    void OnClose(CXPITCPSocket* socket) override;

    // Registers readable and writable interest, from the task thread or posted to it.
    void Rearm();
    // Raises SO_RCVBUF to the combiner's receive maximum when it is below.
    void RaiseRecvBuffer();
    // Sends the queued tail once and advances the position; whether bytes are still queued.
    bool FlushQueued();
    // Reports to the plain sink, else to the safe sink (held for the call).
    template <class Fn>
    void Notify(Fn fn);

    CXPICombineTCPSocketSink* m_sink = nullptr;
    CXPICombineTCPSocketSinkSafe* m_sinkSafe = nullptr;
    uint32_t m_maxSendPacketSize = 0;
    // The framing (head length, length function, receive maximum) and the partial received packet.
    CXPPacketCombiner m_combiner;
    std::unique_ptr<std::mutex> m_lock;
    std::unique_ptr<uint8_t[]> m_sendBuffer;
    uint32_t m_sendBufferSize = 0;  // bytes allocated in m_sendBuffer
    uint32_t m_sendQueuedLen = 0;
    uint32_t m_sendQueuedPos = 0;
    RearmToken* m_rearm = nullptr;
    CXPTCPSocket m_socket;
};

// A new combining socket without a lock (use it on its task thread only).
CXPCombineTCPSocket* XPCreateCombineTCPSocket();
// A new combining socket whose Send may be called from another thread.
CXPCombineTCPSocket* XPCreateCombineTCPSocket_MutilThread();

}  // namespace korvane::av
