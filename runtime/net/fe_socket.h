#pragma once
// CXPFESocket: one descriptor registered with the event pump of the I/O task on which it was
// created, reporting readiness to a CXPFESocketSink on that task's thread. The pump holds the
// registration's CFEventProxy, never the socket itself, so a socket may be destroyed inside its own
// callbacks: the dispatch notices that the proxy lost its host and stops.

#include <cstdint>

#include "runtime/task/fevent.h"
#include "runtime/task/ref_count.h"

namespace korvane::av {

class CXPTaskBase;
class CXPFESocket;

// Event kinds of CXPFESocket (the values of XPSOCKET_EVNET).
enum FESOCKET_EVNET : int {
    FESOCKET_EVENT_TIMEOUT = 1,
    FESOCKET_EVENT_READ = 2,
    FESOCKET_EVENT_WRITE = 4,
    FESOCKET_EVENT_ERROR = 8,
    FESOCKET_EVENT_ACCEPT = 16,
};

class CXPFESocketSink {
public:
    virtual ~CXPFESocketSink() = default;
    // Readable (bytes waiting, or a connection to accept).
    virtual void OnRecv() = 0;
    // Writable.
    virtual void OnSend() = 0;
    // The peer closed or the descriptor failed; the descriptor is already closed.
    virtual void OnClose() = 0;
    // A one-shot registration's deadline passed.
    virtual void OnTimeout() {}
};

// The pump's handle on a socket: outlives the socket while registrations remain.
class CFEventProxy : public CRefCountSafe {
public:
    explicit CFEventProxy(CXPFESocket* host) : m_host(host) {}

    // The pump callback: dispatches the events to the host's sink.
    static void xpfe_callback(xpfe_t pump, int64_t descriptor, int flags, void* proxy);
    // The pump's release callback: drops the registration's reference.
    static void xpfe_onrelease(xpfe_t pump, int64_t descriptor, void* proxy);

    CXPFESocket* m_host;
};

class CXPFESocket {
public:
    // Takes the calling thread's current task (and its pump when it is an I/O task).
    CXPFESocket();
    CXPFESocket(const CXPFESocket&) = delete;
    CXPFESocket& operator=(const CXPFESocket&) = delete;
    // Detaches the proxy, unregisters and closes the descriptor, releases the task.
    virtual ~CXPFESocket();

    void SetSink(CXPFESocketSink* sink) { m_sink = sink; }
    // With check-close set (the default), a readable event with no byte waiting means closed.
    void SetCheckClose(uint8_t flag) { m_checkClose = flag; }
    // Closes the current descriptor and adopts this one (no registration); the close result.
    bool Attach(int64_t descriptor);
    // Unregisters and forgets the descriptor without closing it; the descriptor or -1.
    int64_t Detach();
    // Unregisters and closes the descriptor; false without one or when the close failed.
    bool Close();
    // Adds events to the registration (readable persistent, writable one-shot) or, with remove,
    // takes them away. False without a descriptor or pump, or when the pump refuses.
    bool SelectEvent(int events, uint8_t remove);
    // Registers once for the first of events or the deadline (timeout_ms, 0 = none), replacing an
    // existing registration. False without a descriptor or pump, or when the pump refuses.
    bool SelectEventOnce(int events, uint32_t timeout_ms);

    int64_t GetSocket() const { return m_socket; }
    xpfe_t GetPump() const { return m_pump; }
    // The task on which the socket was created (null off any task).
    CXPTaskBase* GetTask() const { return m_task; }

private:
    friend class CFEventProxy;
    void Dispatch(CFEventProxy* proxy, int flags);
    void Unregister();

    uint8_t m_checkClose = 1;
    uint8_t m_accept = 0;
    int64_t m_socket = -1;
    xpfe_t m_pump = nullptr;
    CXPFESocketSink* m_sink = nullptr;
    CFEventProxy* m_proxy;
    CXPTaskBase* m_task = nullptr;
};

}  // namespace korvane::av
