/*
 * Obtains a connection by asking an outside creator for a descriptor, then reports it to the
 * socket's sink. Connect draws a request id and passes this object as the receiver. The answer
 * either goes to Deliver at once or travels to the task in a CDelivery, and Deliver drops it
 * unless its id is the current one.
 */
#include "runtime/net/reverse_tcp_cnn_socket.h"

#include "runtime/base/xp_rand.h"
#include "runtime/net/xpnet.h"
#include "runtime/task/scope_call.h"
#include "runtime/task/xp_task_io.h"

namespace korvane::av {

// The five values of one posted delivery.
class CXPReverseTCPCnnSocket::CDelivery : public CRefCountSafe {
public:
    uint8_t ok = 0;
    int64_t descriptor = -1;
    uint32_t ip = 0;
    uint16_t port = 0;
    uint32_t requestId = 0;
};

CXPReverseTCPCnnSocket::CXPReverseTCPCnnSocket(CXPIReverseTcpSocketCreater* creator, CXPTaskIO* task)
    : m_token(new CScopeHolder(this)), m_creator(creator), m_task(task) {
    if (m_task) m_task->AddRef();
}

CXPReverseTCPCnnSocket::~CXPReverseTCPCnnSocket() {
    // With no Connect made, this cancels id 0.
    if (m_creator) m_creator->CancelReverseTcpSocket(m_requestId);
    if (m_task) m_task->Release();
    // Cleared before the reference is dropped: a queued call that still holds the token then finds
    // it invalid.
    m_token->Clear();
    m_token->Release();
}

bool CXPReverseTCPCnnSocket::Connect(const char* host, uint16_t port, uint32_t timeout_ms) {
    if (!m_creator) return true;
    const uint32_t address = host ? xpnet_strtoip(host) : 0xFFFFFFFFu;
    // A new id makes a late answer to an earlier Connect fail the comparison in Deliver. It is
    // stored before the creator is called, since the answer may come inside that call.
    m_requestId = static_cast<uint32_t>(xp_rand());
    // The port is widened before the shift, as a 32-bit shift of an int is undefined. Port 80 puts
    // 0x50 above the 32 address bits.
    m_creator->CreateReverseTcpSocket(static_cast<uint64_t>(port) << 32 | address, m_requestId, this,
                                      timeout_ms);
    return true;
}

void CXPReverseTCPCnnSocket::OnCreatReverseTcpSocket(uint8_t ok, int64_t descriptor, uint32_t ip,
                                                     uint16_t port, uint32_t requestId) {
    if (m_task && CXPTaskBase::GetCurrentTask() != m_task) {
        auto* delivery = new CDelivery();
        delivery->ok = ok;
        delivery->descriptor = descriptor;
        delivery->ip = ip;
        delivery->port = port;
        delivery->requestId = requestId;
        CXPTaskBase::PushTask(m_task,
                              CScopeCall(m_token, this, &CXPReverseTCPCnnSocket::RunDelivery, delivery));
        delivery->Release();
        return;
    }
    Deliver(ok, descriptor, requestId);
}

int CXPReverseTCPCnnSocket::RunDelivery(CRefCount* arg) {
    auto* delivery = static_cast<CDelivery*>(arg);
    Deliver(delivery->ok, delivery->descriptor, delivery->requestId);
    return 0;
}

void CXPReverseTCPCnnSocket::Deliver(uint8_t ok, int64_t descriptor, uint32_t requestId) {
    // A stale or foreign delivery is not ours to report.
    if (!m_sink || requestId != m_requestId) return;
    // Stored before the sink is called, because the sink may call Detach from inside OnConnected.
    m_descriptor = descriptor;
    // A creator that says ok but brings descriptor -1 is reported as a failure.
    const uint8_t result = descriptor == -1 ? 0 : ok;
    m_sink->OnConnected(result, this, 0);
}

CXPITCPCnnSocket* XPCreateReverseCnnTCPSocket(CXPIReverseTcpSocketCreater* creator, CXPTaskIO* task) {
    return new CXPReverseTCPCnnSocket(creator, task);
}

}  // namespace korvane::av
