/*
 * Registers a descriptor with the task's event pump and turns the pump's flags into sink calls.
 * Each registration owns one reference on the proxy, taken before the pump is called and given
 * back by the release callback, or directly when the pump refuses. Events come in through the
 * proxy and reach Dispatch only while the host exists.
 */
#include "runtime/net/fe_socket.h"

#include <unistd.h>

#include "runtime/net/xpsocket.h"
#include "runtime/task/xp_task_base.h"
#include "runtime/task/xp_task_io.h"

namespace korvane::av {

namespace {
constexpr int kAllInterest = FESOCKET_EVENT_READ | FESOCKET_EVENT_WRITE | FESOCKET_EVENT_TIMEOUT;
}

void CFEventProxy::xpfe_callback(xpfe_t, int64_t, int flags, void* user_data) {
    auto* proxy = static_cast<CFEventProxy*>(user_data);
    // A sink call may delete the host and drop its proxy reference. This extra one keeps the proxy
    // readable until Dispatch returns.
    proxy->AddRef();
    if (proxy->m_host) proxy->m_host->Dispatch(proxy, flags);
    proxy->Release();
}

void CFEventProxy::xpfe_onrelease(xpfe_t, int64_t, void* user_data) {
    static_cast<CFEventProxy*>(user_data)->Release();
}

CXPFESocket::CXPFESocket() : m_pump(GetCurrentTheadFEvent()), m_proxy(new CFEventProxy(this)) {
    m_task = CXPTaskBase::GetCurrentTask();
    if (m_task) m_task->AddRef();
}

CXPFESocket::~CXPFESocket() {
    // Cleared first, so a callback arriving from here on finds no host. The host's own reference
    // goes only after Close, which still unregisters.
    m_proxy->m_host = nullptr;
    Close();
    m_proxy->Release();
    if (m_task) m_task->Release();
}

void CXPFESocket::Unregister() {
    if (m_pump && m_socket != -1 && xpfe_is_added(m_pump, m_socket))
        xpfe_unset(m_pump, m_socket, kAllInterest);
}

bool CXPFESocket::Attach(int64_t descriptor) {
    // False here also means there was no earlier descriptor, so a first Attach returns false
    // although it took effect.
    bool closed = Close();
    m_socket = descriptor;
    return closed;
}

int64_t CXPFESocket::Detach() {
    Unregister();
    int64_t descriptor = m_socket;
    m_socket = -1;
    return descriptor;
}

bool CXPFESocket::Close() {
    if (m_socket == -1) return false;
    // Must precede the close: unregistering needs the number, which the system may reuse once it
    // is closed.
    Unregister();
    bool ok = xpsocket_close(m_socket);
    m_socket = -1;
    return ok;
}

bool CXPFESocket::SelectEvent(int events, uint8_t remove) {
    if (m_socket == -1 || !m_pump) return false;
    if (events & FESOCKET_EVENT_ACCEPT) {
        // The pump only knows readable, so accept (16) becomes read (2). The flag makes Dispatch
        // skip the unread-byte test, as a listening socket has no bytes to count.
        m_accept = remove ? 0 : 1;
        events = (events & ~FESOCKET_EVENT_ACCEPT) | FESOCKET_EVENT_READ;
    }
    if (remove) return xpfe_unset(m_pump, m_socket, events) == 0;
    if (xpfe_is_added(m_pump, m_socket)) return xpfe_set(m_pump, m_socket, events) == 0;
    m_proxy->AddRef();
    if (xpfe_add(m_pump, m_socket, events, FESOCKET_EVENT_READ, &CFEventProxy::xpfe_callback, m_proxy,
                 &CFEventProxy::xpfe_onrelease) != 0) {
        m_proxy->Release();
        return false;
    }
    return true;
}

bool CXPFESocket::SelectEventOnce(int events, uint32_t timeout_ms) {
    if (m_socket == -1 || !m_pump) return false;
    m_accept = events == FESOCKET_EVENT_ACCEPT ? 1 : 0;
    if (events & FESOCKET_EVENT_ACCEPT) events = (events & ~FESOCKET_EVENT_ACCEPT) | FESOCKET_EVENT_READ;
    auto add = [&] {
        return xpfe_addonce(m_pump, m_socket, events, &CFEventProxy::xpfe_callback, m_proxy,
                            static_cast<int>(timeout_ms), &CFEventProxy::xpfe_onrelease) == 0;
    };
    // One reference covers both attempts, since at most one succeeds; the registration removed in
    // between had its own.
    m_proxy->AddRef();
    bool ok = add();
    if (!ok && xpfe_is_added(m_pump, m_socket)) {
        Unregister();
        ok = add();
    }
    if (!ok) m_proxy->Release();
    return ok;
}

void CXPFESocket::Dispatch(CFEventProxy* proxy, int flags) {
    if (flags & FESOCKET_EVENT_ERROR) {
        if (m_sink) {
            // Kept in a local because the sink is called after Close and may destroy this object.
            CXPFESocketSink* sink = m_sink;
            Close();
            sink->OnClose();
        }
        return;
    }
    // After every sink call the host may be gone: re-read it through the proxy.
    auto host = [proxy]() -> CXPFESocket* {
        CXPFESocket* h = proxy->m_host;
        return h && h->m_sink ? h : nullptr;
    };
    if ((flags & FESOCKET_EVENT_READ) && host()) {
        CXPFESocket* h = host();
        if (h->m_accept || !h->m_checkClose) {
            h->m_sink->OnRecv();
        } else if (h->m_socket == -1 || xpsocket_getunreaddatalen(h->m_socket) == 0) {
            h->Close();
            h->m_sink->OnClose();
        } else {
            h->m_sink->OnRecv();
        }
    }
    // With flags 6 (read and write), a sink that deletes the socket in OnRecv gets no OnSend,
    // because host() then returns null.
    if ((flags & FESOCKET_EVENT_WRITE) && host()) host()->m_sink->OnSend();
    if ((flags & FESOCKET_EVENT_TIMEOUT) && host()) host()->m_sink->OnTimeout();
}

}  // namespace korvane::av
