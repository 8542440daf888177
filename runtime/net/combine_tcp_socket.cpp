/*
 * Carries whole packets over a TCP byte stream. Send accepts one complete packet or refuses it,
 * and keeps whatever the kernel did not take in a single send buffer that later writable events
 * empty. On the receiving side each readable event drives the combiner, which hands a packet to
 * the sink once it is complete. In the multithreaded form a lock guards the send state, and
 * senders on other threads post the event registration to the socket's task.
 */
#include "runtime/net/combine_tcp_socket.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/base/xp_syslog.h"
#include "runtime/net/xpsocket.h"
#include "runtime/task/scope_call.h"
#include "runtime/task/xp_task_base.h"

namespace korvane::av {

namespace {
constexpr const char* kTag = "CombineTCP";
constexpr uint32_t kGrowSlack = CXPPacketCombiner::kGrowSlack;
// Both events are named each time, so that asking for a writable event keeps the readable one
// registered.
constexpr int kReadWrite = XPSOCKET_EVENT_READ | XPSOCKET_EVENT_WRITE;

// The combiner's view of the socket's receive queue.
class SocketSource final : public CXPPacketCombiner::Source {
public:
    explicit SocketSource(CXPTCPSocket& socket) : m_socket(socket) {}
    int Waiting() override { return m_socket.GetUnReadDataLen(); }
    int Read(uint8_t* to, uint32_t n) override { return m_socket.Recv(to, n); }

private:
    CXPTCPSocket& m_socket;
};
}  // namespace

// Holds the way back to the socket for a re-registration posted from another thread; the socket
// clears it on its task thread, where the posted call also runs.
class CXPCombineTCPSocket::RearmToken : public CRefCountSafe {
public:
    explicit RearmToken(CXPCombineTCPSocket* host) : m_host(host) {}
    int Run(CRefCount*) {
        // No lock is needed for m_host: it is cleared and read on the same task thread.
        if (m_host) m_host->SelectEvent(kReadWrite, 0);
        return 0;
    }
    CXPCombineTCPSocket* m_host;
};

CXPCombineTCPSocket::CXPCombineTCPSocket(bool multithread) {
    if (multithread) {
        // The lock and the token exist only in this mode; elsewhere their null pointers mean that
        // everything runs on one thread.
        m_lock = std::make_unique<std::mutex>();
        m_rearm = new RearmToken(this);
    }
    m_socket.SetSink(this);
}

CXPCombineTCPSocket::~CXPCombineTCPSocket() {
    if (m_rearm) {
        // A re-registration still in the task's queue holds its own reference to the token, finds
        // no host and does nothing.
        m_rearm->m_host = nullptr;
        m_rearm->Release();
    }
    // Detached before Close, so that closing cannot call back into an object being destroyed.
    m_socket.SetSink(nullptr);
    m_socket.Close();
    if (m_sinkSafe) m_sinkSafe->Release();
}

void CXPCombineTCPSocket::SetSinkSafe(CXPICombineTCPSocketSinkSafe* sink) {
    // The new sink is referenced before the old one is released, so setting the same sink again
    // cannot destroy it.
    if (sink) sink->AddRef();
    if (m_sinkSafe) m_sinkSafe->Release();
    m_sinkSafe = sink;
}

bool CXPCombineTCPSocket::SetCombineInfo(uint32_t headLength, XPGetPacketLength fn,
                                         uint32_t maxPacketLength) {
    // A refused configuration leaves the send limit unchanged too.
    if (!m_combiner.Configure(headLength, fn, maxPacketLength)) return false;
    m_maxSendPacketSize = maxPacketLength;
    return true;
}

bool CXPCombineTCPSocket::Attach(int64_t descriptor) {
    bool ok = m_socket.Attach(descriptor);
    int size = 0;
    // The kernel buffer is raised to at least one largest packet and never shrunk. The limit is
    // read here, so SetCombineInfo has to come before Attach to influence it.
    if (m_socket.GetSendBufferSize(size) && size < static_cast<int>(m_maxSendPacketSize)) {
        m_socket.SetSendBufferSize(static_cast<int>(m_maxSendPacketSize));
        // Read back because the kernel may settle on another size than the one asked for.
        m_socket.GetSendBufferSize(size);
        xpsyslog(esyslog_debug, kTag, __LINE__, "Set Send Buf Size[%d]", size);
    }
    RaiseRecvBuffer();
    return ok;
}

template <class Fn>
void CXPCombineTCPSocket::Notify(Fn fn) {
    // The plain sink wins when both are set. The other is held by a local pointer and a reference
    // during the call, since the callback may destroy this socket and with it m_sinkSafe.
    if (m_sink) {
        fn(m_sink);
    } else if (CXPICombineTCPSocketSinkSafe* safe = m_sinkSafe) {
        safe->AddRef();
        fn(safe);
        safe->Release();
    }
}

void CXPCombineTCPSocket::Rearm() {
    CXPTaskBase* task = m_socket.GetTask();
    if (!m_rearm || !task || task->GetThreadId() == static_cast<uint32_t>(pthread_self())) {
        m_socket.SelectEvent(kReadWrite, 0);
        return;
    }
    // The pump has no lock: a sender on another thread asks the socket's task to re-register.
    CXPTaskBase::PushTask(task, CScopeCall(m_rearm, m_rearm, &RearmToken::Run, nullptr));
}

// Returns true while bytes remain; the caller holds the lock if there is one. With 1000 bytes
// queued and 400 sent, a send of 500 moves the position to 900 and gives true, and the last 100
// give false. An error leaves the position as it was.
bool CXPCombineTCPSocket::FlushQueued() {
    if (m_sendQueuedPos >= m_sendQueuedLen) return false;
    int sent = xpsocket_send(m_socket.NativeSocket(), m_sendBuffer.get() + m_sendQueuedPos,
                             m_sendQueuedLen - m_sendQueuedPos);
    if (sent > 0) m_sendQueuedPos += static_cast<uint32_t>(sent);
    return m_sendQueuedPos < m_sendQueuedLen;
}

uint32_t CXPCombineTCPSocket::Send(const void* packet, uint32_t length) {
    const auto* bytes = static_cast<const uint8_t*>(packet);
    // Only one whole packet per call.
    if (!m_combiner.IsWholePacket(bytes, length)) {
        xpsyslog(esyslog_error, kTag, __LINE__, "Send ulen[%u] ,but len is error,why ???????????", length);
        return 0;
    }
    // Done before the attempt, so that even a refused packet is followed by a writable event, on
    // which the sink can try again.
    Rearm();
    std::unique_lock<std::mutex> guard;
    if (m_lock) guard = std::unique_lock<std::mutex>(*m_lock);
    // The rest of the previous packet must leave first; otherwise the bytes of two packets would
    // mix in the stream and break the framing.
    if (m_sendQueuedPos < m_sendQueuedLen && FlushQueued()) return 0;
    if (length >= kMaxPacketLen) {
        xpsyslog(esyslog_error, kTag, __LINE__, "Send ulen[%u] > MAX_PACKET_LEN[%u]", length, kMaxPacketLen);
        return 0;
    }
    int sent = xpsocket_send(m_socket.NativeSocket(), bytes, length);
    // From here on the packet counts as accepted: what the kernel did not take is kept and the
    // full length is returned, also when the send took nothing.
    if (sent >= 0 && static_cast<uint32_t>(sent) == length) return length;
    if (sent <= 0)
        xpsyslog(esyslog_error, kTag, __LINE__, "Send ulen[%u] error. r:%d, errno:%d", length, sent, errno);
    if (length > m_maxSendPacketSize) {
        // No queued bytes are lost, as an earlier remainder has been flushed by now. Dropping the
        // buffer makes the code below allocate it at the new size.
        m_sendBuffer.reset();
        xpsyslog(esyslog_notice, kTag, __LINE__, "Reset m_uMaxSendPacketSize[%u->%u]", m_maxSendPacketSize,
                 length + kGrowSlack);
        m_maxSendPacketSize = length + kGrowSlack;
        int size = 0;
        if (m_socket.GetSendBufferSize(size) && size < static_cast<int>(m_maxSendPacketSize)) {
            m_socket.SetSendBufferSize(static_cast<int>(m_maxSendPacketSize));
            m_socket.GetSendBufferSize(size);
            xpsyslog(esyslog_debug, kTag, __LINE__, "Set Send Buf Size[%d]", size);
        }
    }
    // The maximum may have been raised by SetCombineInfo since the buffer was made: regrow it.
    if (!m_sendBuffer || m_sendBufferSize < length) {
        m_sendBufferSize = std::max(m_maxSendPacketSize, length);
        m_sendBuffer = std::make_unique<uint8_t[]>(m_sendBufferSize);
    }
    std::memcpy(m_sendBuffer.get(), bytes, length);
    m_sendQueuedLen = length;
    // The whole packet is copied, so positions count from its start. If 300 of 1000 bytes were
    // sent, the position is 300 and 700 wait for OnSend.
    m_sendQueuedPos = sent > 0 ? static_cast<uint32_t>(sent) : 0;
    return length;
}

void CXPCombineTCPSocket::OnSend(CXPITCPSocket*) {
    {
        std::unique_lock<std::mutex> guard;
        if (m_lock) guard = std::unique_lock<std::mutex>(*m_lock);
        // The sink is not told while a remainder is waiting, even if this flush finishes it; the
        // event requested here brings the next turn.
        if (m_sendQueuedPos < m_sendQueuedLen) {
            FlushQueued();
            guard = {};
            m_socket.SelectEvent(kReadWrite, 0);
            return;
        }
    }
    // Called with the lock released, because the sink may well call Send, which takes it.
    Notify([this](auto* sink) { sink->OnSend(this); });
}

void CXPCombineTCPSocket::OnClose(CXPITCPSocket*) {
    Notify([this](auto* sink) { sink->OnClose(this); });
}

void CXPCombineTCPSocket::RaiseRecvBuffer() {
    int size = 0;
    const uint32_t wanted = m_combiner.MaxPacketSize();
    if (m_socket.GetRecvBufferSize(size) && size < static_cast<int>(wanted)) {
        m_socket.SetRecvBufferSize(static_cast<int>(wanted));
        m_socket.GetRecvBufferSize(size);
        xpsyslog(esyslog_notice, kTag, __LINE__, "Set Recv Buf Size[%d]", size);
    }
}

void CXPCombineTCPSocket::OnRecv(CXPITCPSocket*) {
    SocketSource source(m_socket);
    // Receive can raise the combiner's limit, and the comparison below tells whether the kernel
    // buffer has to follow.
    const uint32_t maxBefore = m_combiner.MaxPacketSize();
    uint32_t length = 0;
    const CXPPacketCombiner::Step step = m_combiner.Receive(source, length);
    if (step == CXPPacketCombiner::Step::kBroken) {
        // After a framing error the start of the next packet is unknown, so the connection is
        // given up and the sink sees a close.
        Close();
        Notify([this](auto* sink) { sink->OnClose(this); });
        return;
    }
    // Has to precede the delivery, after which this object may no longer exist.
    if (m_combiner.MaxPacketSize() > maxBefore) RaiseRecvBuffer();
    if (step == CXPPacketCombiner::Step::kPacket) {
        // The sink may destroy this socket: nothing of the object is touched after the call.
        Notify([this, length](auto* sink) { sink->OnRecv(m_combiner.Packet(), length, this); });
    }
}

CXPCombineTCPSocket* XPCreateCombineTCPSocket() {
    return new CXPCombineTCPSocket(false);
}
// Choose this one when Send is called from threads other than the socket's task; the caller owns
// the result.
CXPCombineTCPSocket* XPCreateCombineTCPSocket_MutilThread() {
    return new CXPCombineTCPSocket(true);
}

}  // namespace korvane::av
