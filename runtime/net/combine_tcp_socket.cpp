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
constexpr uint32_t kGrowSlack = 128;
constexpr int kReadWrite = XPSOCKET_EVENT_READ | XPSOCKET_EVENT_WRITE;
}  // namespace

// Holds the way back to the socket for a re-registration posted from another thread; the socket
// clears it on its task thread, where the posted call also runs.
class CXPCombineTCPSocket::RearmToken : public CRefCountSafe {
public:
    explicit RearmToken(CXPCombineTCPSocket* host) : m_host(host) {}
    int Run(CRefCount*) {
        if (m_host) m_host->SelectEvent(kReadWrite, 0);
        return 0;
    }
    CXPCombineTCPSocket* m_host;
};

CXPCombineTCPSocket::CXPCombineTCPSocket(bool multithread) {
    if (multithread) {
        m_lock = std::make_unique<std::mutex>();
        m_rearm = new RearmToken(this);
    }
    m_socket.SetSink(this);
}

CXPCombineTCPSocket::~CXPCombineTCPSocket() {
    if (m_rearm) {
        m_rearm->m_host = nullptr;
        m_rearm->Release();
    }
    m_socket.SetSink(nullptr);
    m_socket.Close();
    if (m_sinkSafe) m_sinkSafe->Release();
}

void CXPCombineTCPSocket::SetSinkSafe(CXPICombineTCPSocketSinkSafe* sink) {
    if (sink) sink->AddRef();
    if (m_sinkSafe) m_sinkSafe->Release();
    m_sinkSafe = sink;
}

bool CXPCombineTCPSocket::SetCombineInfo(uint32_t headLength, XPGetPacketLength fn, uint32_t maxPacketLength) {
    if (!fn || headLength < 1 || headLength > maxPacketLength) return false;
    m_packetHeadLen = headLength;
    m_getPacketLength = fn;
    m_maxSendPacketSize = maxPacketLength;
    m_maxRecvPacketSize = maxPacketLength;
    return true;
}

bool CXPCombineTCPSocket::Attach(int64_t descriptor) {
    bool ok = m_socket.Attach(descriptor);
    int size = 0;
    if (m_socket.GetSendBufferSize(size) && size < static_cast<int>(m_maxSendPacketSize)) {
        m_socket.SetSendBufferSize(static_cast<int>(m_maxSendPacketSize));
        m_socket.GetSendBufferSize(size);
        xpsyslog(esyslog_debug, kTag, __LINE__, "Set Send Buf Size[%d]", size);
    }
    if (m_socket.GetRecvBufferSize(size) && size < static_cast<int>(m_maxRecvPacketSize)) {
        m_socket.SetRecvBufferSize(static_cast<int>(m_maxRecvPacketSize));
        m_socket.GetRecvBufferSize(size);
        xpsyslog(esyslog_notice, kTag, __LINE__, "Set Recv Buf Size[%d]", size);
    }
    return ok;
}

template <class Fn>
void CXPCombineTCPSocket::Notify(Fn fn) {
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

bool CXPCombineTCPSocket::FlushQueued() {
    if (m_sendQueuedPos >= m_sendQueuedLen) return false;
    int sent = xpsocket_send(m_socket.NativeSocket(), m_sendBuffer.get() + m_sendQueuedPos,
                             m_sendQueuedLen - m_sendQueuedPos);
    if (sent > 0) m_sendQueuedPos += static_cast<uint32_t>(sent);
    return m_sendQueuedPos < m_sendQueuedLen;
}

uint32_t CXPCombineTCPSocket::Send(const void* packet, uint32_t length) {
    const auto* bytes = static_cast<const uint8_t*>(packet);
    uint32_t total = 0;
    // Only one whole packet per call; a buffer shorter than a head cannot even be measured.
    if (!bytes || !m_getPacketLength || length < m_packetHeadLen || !m_getPacketLength(bytes, m_packetHeadLen, total) ||
        total != length) {
        xpsyslog(esyslog_error, kTag, __LINE__, "Send ulen[%u] ,but len is error,why ???????????", length);
        return 0;
    }
    Rearm();
    std::unique_lock<std::mutex> guard;
    if (m_lock) guard = std::unique_lock<std::mutex>(*m_lock);
    if (m_sendQueuedPos < m_sendQueuedLen && FlushQueued()) return 0;
    if (length >= kMaxPacketLen) {
        xpsyslog(esyslog_error, kTag, __LINE__, "Send ulen[%u] > MAX_PACKET_LEN[%u]", length, kMaxPacketLen);
        return 0;
    }
    int sent = xpsocket_send(m_socket.NativeSocket(), bytes, length);
    if (sent >= 0 && static_cast<uint32_t>(sent) == length) return length;
    if (sent <= 0) xpsyslog(esyslog_error, kTag, __LINE__, "Send ulen[%u] error. r:%d, errno:%d", length, sent, errno);
    if (length > m_maxSendPacketSize) {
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
    if (!m_sendBuffer) m_sendBuffer = std::make_unique<uint8_t[]>(m_maxSendPacketSize);
    std::memcpy(m_sendBuffer.get(), bytes, length);
    m_sendQueuedLen = length;
    m_sendQueuedPos = sent > 0 ? static_cast<uint32_t>(sent) : 0;
    return length;
}

void CXPCombineTCPSocket::OnSend(CXPITCPSocket*) {
    {
        std::unique_lock<std::mutex> guard;
        if (m_lock) guard = std::unique_lock<std::mutex>(*m_lock);
        if (m_sendQueuedPos < m_sendQueuedLen) {
            FlushQueued();
            guard = {};
            m_socket.SelectEvent(kReadWrite, 0);
            return;
        }
    }
    Notify([this](auto* sink) { sink->OnSend(this); });
}

void CXPCombineTCPSocket::OnClose(CXPITCPSocket*) {
    Notify([this](auto* sink) { sink->OnClose(this); });
}

void CXPCombineTCPSocket::OnRecv(CXPITCPSocket*) {
    if (m_packetHeadLen == 0 || !m_getPacketLength || m_maxRecvPacketSize == 0) return;
    if (!m_recvBuffer) m_recvBuffer = std::make_unique<uint8_t[]>(m_maxRecvPacketSize);

    const bool headDone = m_recvPacketTotalLen != 0;
    const uint32_t want = headDone ? m_recvPacketTotalLen - m_recvCount : m_packetHeadLen - m_recvCount;
    const int waiting = m_socket.GetUnReadDataLen();
    const uint32_t n = std::min(want, waiting > 0 ? static_cast<uint32_t>(waiting) : 0u);
    if (n == 0) return;
    int got = m_socket.Recv(m_recvBuffer.get() + m_recvCount, n);
    if (got <= 0) return;
    m_recvCount += static_cast<uint32_t>(got);

    if (!headDone && m_recvCount == m_packetHeadLen) {
        uint32_t total = 0;
        if (!m_getPacketLength(m_recvBuffer.get(), m_packetHeadLen, total) || total < m_packetHeadLen) {
            xpsyslog(esyslog_error, kTag, __LINE__,
                     "m_pgetpklenfun fail or m_uRecvPacketTotalLen[%u] < m_uPacketHeadLen[%u]", total,
                     m_packetHeadLen);
            Close();
            Notify([this](auto* sink) { sink->OnClose(this); });
            return;
        }
        if (total >= kMaxPacketLen) {
            xpsyslog(esyslog_error, kTag, __LINE__, "m_pgetpklenfun m_uRecvPacketTotalLen[%u] > MAX_PACKET_LEN[%u]",
                     total, kMaxPacketLen);
            Close();
            Notify([this](auto* sink) { sink->OnClose(this); });
            return;
        }
        if (total > m_maxRecvPacketSize) {
            xpsyslog(esyslog_notice, kTag, __LINE__, "Reset m_uMaxRecvPacketSize[%u->%u]", m_maxRecvPacketSize,
                     total + kGrowSlack);
            m_maxRecvPacketSize = total + kGrowSlack;
            auto grown = std::make_unique<uint8_t[]>(m_maxRecvPacketSize);
            std::memcpy(grown.get(), m_recvBuffer.get(), m_recvCount);
            m_recvBuffer = std::move(grown);
            int size = 0;
            if (m_socket.GetRecvBufferSize(size) && size < static_cast<int>(m_maxRecvPacketSize)) {
                m_socket.SetRecvBufferSize(static_cast<int>(m_maxRecvPacketSize));
                m_socket.GetRecvBufferSize(size);
                xpsyslog(esyslog_notice, kTag, __LINE__, "Set Recv Buf Size[%d]", size);
            }
        }
        m_recvPacketTotalLen = total;
        const uint32_t body = total - m_packetHeadLen;
        if (body > 0) {
            const int available = m_socket.GetUnReadDataLen();
            if (available > 0 && static_cast<uint32_t>(available) >= body) {
                got = m_socket.Recv(m_recvBuffer.get() + m_recvCount, body);
                if (got > 0) m_recvCount += static_cast<uint32_t>(got);
            }
        }
    }

    if (m_recvPacketTotalLen != 0 && m_recvCount == m_recvPacketTotalLen) {
        const uint32_t length = m_recvPacketTotalLen;
        m_recvCount = 0;
        m_recvPacketTotalLen = 0;
        // The sink may destroy this socket: nothing of the object is touched after the call.
        Notify([this, length](auto* sink) { sink->OnRecv(m_recvBuffer.get(), length, this); });
    }
}

CXPCombineTCPSocket* XPCreateCombineTCPSocket() { return new CXPCombineTCPSocket(false); }
CXPCombineTCPSocket* XPCreateCombineTCPSocket_MutilThread() { return new CXPCombineTCPSocket(true); }

}  // namespace korvane::av
