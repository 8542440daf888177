#pragma once
// CXPReverseTCPCnnSocket: a connecting socket whose connection is made by an outside creator (for
// example a connection a peer opened towards this host) and handed back as a descriptor. The
// creator may deliver on any thread; with a task the delivery hops to the task's thread, and a
// delivery still queued when the socket is destroyed is dropped.

#include <atomic>
#include <cstdint>

#include "runtime/net/xp_socket_interfaces.h"
#include "runtime/task/ref_count.h"

namespace korvane::av {

class CXPTaskIO;

class CXPIReverseTcpSocketCreaterSink {
public:
    virtual ~CXPIReverseTcpSocketCreaterSink() = default;
    // The creator's result for request requestId: ok and the connected descriptor (-1 for none).
    virtual void OnCreatReverseTcpSocket(uint8_t ok, int64_t descriptor, uint32_t ip, uint16_t port,
                                         uint32_t requestId) = 0;
};

// Implemented outside the runtime.
class CXPIReverseTcpSocketCreater {
public:
    // Asks for a connection to address = (port << 32) | IPv4 address in network order; the result
    // goes to sink with requestId within timeout_ms.
    virtual void CreateReverseTcpSocket(uint64_t address, uint32_t requestId,
                                        CXPIReverseTcpSocketCreaterSink* sink, uint32_t timeout_ms) = 0;
    virtual void CancelReverseTcpSocket(uint32_t requestId) = 0;

protected:
    ~CXPIReverseTcpSocketCreater() = default;
};

class CXPReverseTCPCnnSocket : public CXPITCPCnnSocket, public CXPIReverseTcpSocketCreaterSink {
public:
    // Takes a reference on task when one is given.
    CXPReverseTCPCnnSocket(CXPIReverseTcpSocketCreater* creator, CXPTaskIO* task);
    // Cancels the pending request, releases the task and invalidates queued deliveries.
    ~CXPReverseTCPCnnSocket() override;

    void SetReverseTcpMgr(CXPIReverseTcpSocketCreater* creator) { m_creator = creator; }
    void SetSink(CXPITCPCnnSocketSink* sink) override { m_sink = sink; }
    // Asks the creator for a connection (a new request id); true, and nothing follows without one.
    bool Connect(const char* host, uint16_t port, uint32_t timeout_ms) override;
    // The delivered descriptor; the socket keeps it and never closes it.
    int64_t Detach() override { return m_descriptor; }
    void OnCreatReverseTcpSocket(uint8_t ok, int64_t descriptor, uint32_t ip, uint16_t port,
                                 uint32_t requestId) override;

private:
    // Validity token of posted deliveries: valid while it points at its socket.
    class CScopeHolder : public CRefCountSafe {
    public:
        explicit CScopeHolder(CXPReverseTCPCnnSocket* owner) : m_owner(owner) {}
        bool IsValid() override { return m_owner.load(std::memory_order_acquire) != nullptr; }
        void Clear() { m_owner.store(nullptr, std::memory_order_release); }

    private:
        std::atomic<CXPReverseTCPCnnSocket*> m_owner;
    };
    class CDelivery;

    // Runs a posted delivery on the task thread.
    int RunDelivery(CRefCount* delivery);
    void Deliver(uint8_t ok, int64_t descriptor, uint32_t requestId);

    CScopeHolder* m_token;
    CXPIReverseTcpSocketCreater* m_creator;
    CXPITCPCnnSocketSink* m_sink = nullptr;
    uint32_t m_requestId = 0;
    int64_t m_descriptor = -1;
    CXPTaskIO* m_task;
};

// A new reverse socket for creator on task (either may be null).
CXPITCPCnnSocket* XPCreateReverseCnnTCPSocket(CXPIReverseTcpSocketCreater* creator, CXPTaskIO* task);

}  // namespace korvane::av
