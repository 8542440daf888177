#pragma once
// Interfaces of the runtime's event-driven sockets and their sinks. Every sink call runs on the
// thread of the I/O task on which the socket was created. Addresses are IPv4 in network order,
// ports in host order, descriptors signed 64-bit with -1 for none.

#include <cstdint>

#include "runtime/base/strutf8.h"

namespace korvane::av {

// Socket event kinds; masks combine them (6 = readable and writable).
enum XPSOCKET_EVNET : int {
    XPSOCKET_EVENT_TIMEOUT = 1,
    XPSOCKET_EVENT_READ = 2,
    XPSOCKET_EVENT_WRITE = 4,
    XPSOCKET_EVENT_ERROR = 8,
    XPSOCKET_EVENT_ACCEPT = 16,  // readable interest on a listening descriptor
};

class CXPITCPSocket;

class CXPITCPSocketSink {
public:
    virtual ~CXPITCPSocketSink() = default;
    // Bytes are waiting.
    virtual void OnRecv(CXPITCPSocket* socket) = 0;
    // The socket is writable.
    virtual void OnSend(CXPITCPSocket* socket) = 0;
    // The peer closed or the connection failed; the descriptor is already closed.
    virtual void OnClose(CXPITCPSocket* socket) = 0;
};

class CXPITCPSocket {
public:
    virtual ~CXPITCPSocket() = default;
    virtual void SetSink(CXPITCPSocketSink* sink) = 0;
    // Closes any current descriptor, adopts this one and registers readable and writable interest.
    virtual bool Attach(int64_t descriptor) = 0;
    // Unregisters and hands the descriptor back without closing it (-1 when none).
    virtual int64_t Detach() = 0;
    virtual int64_t NativeSocket() = 0;
    // Re-arms writable interest, then sends once: bytes sent or -1.
    virtual int Send(const void* data, uint32_t length) = 0;
    // One receive: bytes, 0 at end of stream, or -1.
    virtual int Recv(void* buffer, uint32_t size) = 0;
    // Bytes waiting to be read.
    virtual int GetUnReadDataLen() = 0;
    // SO_SNDBUF / SO_RCVBUF in bytes.
    virtual bool SetSendBufferSize(int size) = 0;
    virtual bool GetSendBufferSize(int& size) = 0;
    virtual bool SetRecvBufferSize(int size) = 0;
    virtual bool GetRecvBufferSize(int& size) = 0;
    virtual bool SetNoDelay(uint8_t on) = 0;
    virtual bool GetSocketName(uint32_t& ip, uint16_t& port) = 0;
    virtual bool GetPeerName(uint32_t& ip, uint16_t& port) = 0;
    // Adds (or with remove, takes away) interest in the events.
    virtual bool SelectEvent(int events, uint8_t remove) = 0;
    virtual bool Close() = 0;
    virtual bool GetSocketName(xp::strutf8& ip, uint16_t& port) = 0;
    virtual bool GetPeerName(xp::strutf8& ip, uint16_t& port) = 0;
};

class CXPITCPCnnSocket;

class CXPITCPCnnSocketSink {
public:
    virtual ~CXPITCPCnnSocketSink() = default;
    // The outcome of a connect: ok 1 when writable; closed 1 when the descriptor was closed.
    virtual void OnConnected(uint8_t ok, CXPITCPCnnSocket* socket, uint8_t closed) = 0;
    virtual void SetIpAndPort2Bind(const char*, uint16_t) {}
};

class CXPITCPCnnSocket {
public:
    virtual ~CXPITCPCnnSocket() = default;
    // The local address (dotted text) and port to bind before the next Connect.
    virtual void SetIpAndPort2Bind(const char*, uint16_t) {}
    virtual void SetSink(CXPITCPCnnSocketSink* sink) = 0;
    // Starts a non-blocking connect with a deadline (ms); true when the attempt is under way.
    virtual bool Connect(const char* host, uint16_t port, uint32_t timeout_ms) = 0;
    // Hands the connected descriptor over (-1 when none).
    virtual int64_t Detach() = 0;
};

class CXPIUDPSocket;

class CXPIUDPSocketSink {
public:
    virtual ~CXPIUDPSocketSink() = default;
    // The socket is bound (ok 1) to ip:port.
    virtual void OnBind(uint8_t ok, uint32_t ip, uint16_t port, CXPIUDPSocket* socket) = 0;
    // One datagram (length > 0 bytes) from ip:port.
    virtual void OnRecv(const uint8_t* data, uint32_t length, uint32_t ip, uint16_t port,
                        CXPIUDPSocket* socket) = 0;
};

class CXPIUDPSocket {
public:
    virtual ~CXPIUDPSocket() = default;
    // Creates and binds a datagram socket to ip:port (0 = any) and reports OnBind; false on failure.
    virtual bool Create(uint32_t timeout_ms, uint32_t ip, uint16_t port) = 0;
    virtual void SetSink(CXPIUDPSocketSink* sink) = 0;
    virtual bool Attach(int64_t descriptor) = 0;
    virtual int64_t Detach() = 0;
    virtual int64_t NativeSocket() = 0;
    // One datagram; the system result (0 when anything is missing). Any thread.
    virtual int SendTo(const char* ip, uint16_t port, const uint8_t* data, uint32_t length) = 0;
    virtual int SendTo(uint32_t ip, uint16_t port, const uint8_t* data, uint32_t length) = 0;
    virtual int RecvFrom(uint8_t* buffer, uint32_t size, uint32_t& ip, uint16_t& port) = 0;
    virtual bool SetSendBufferSize(int size) = 0;
    virtual bool SetRecvBufferSize(int size) = 0;
    virtual bool GetSocketName(uint32_t& ip, uint16_t& port) = 0;
    virtual bool SelectEvent(int events, uint8_t remove) = 0;
    virtual bool Close() = 0;
};

class CXPITCPListenSocket;

class CXPITCPListenSocketSink {
public:
    virtual ~CXPITCPListenSocketSink() = default;
    // Listening has started on ip:port.
    virtual void OnListen(uint32_t ip, uint16_t port, CXPITCPListenSocket* socket) = 0;
    // A connection is waiting: call Accept.
    virtual void OnAccept(CXPITCPListenSocket* socket) = 0;
    // Listening ended (closed, error or accept time-out).
    virtual void OnClose(CXPITCPListenSocket* socket) = 0;
};

class CXPITCPListenSocket {
public:
    // Accept time-out that means no deadline.
    static constexpr uint32_t kNoAcceptTimeout = 0xFFFFFFFF;

    virtual ~CXPITCPListenSocket() = default;
    virtual void SetSink(CXPITCPListenSocketSink* sink) = 0;
    // Starts listening on ip:port (0 = any) with an accept deadline (ms) and backlog; false on failure.
    virtual bool Listen(uint32_t ip, uint16_t port, uint32_t acceptTimeout_ms, int backlog) = 0;
    virtual bool GetSocketName(uint32_t& ip, uint16_t& port) = 0;
    // Adopts a listening descriptor; false for -1.
    virtual bool Attach(int64_t descriptor, uint32_t acceptTimeout_ms) = 0;
    // The accepted descriptor, or -1 when none is waiting.
    virtual int64_t Accept() = 0;
    virtual void Close() = 0;
};

}  // namespace korvane::av
