#pragma once
// CBIUDPChannel: the command channel over one UDP socket. Connect, socket events, re-binds and the
// 1000 ms re-send timer run on the I/O task that connected the channel; SendData may be called from
// any thread and sends due packets on the calling thread. Only datagrams whose source is the
// server's address and port reach the sink.

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/net/bi_channel.h"
#include "runtime/net/bi_channel_sink_slot.h"
#include "runtime/net/bi_channel_task.h"
#include "runtime/net/bi_send_queue.h"
#include "runtime/net/xp_socket_interfaces.h"
#include "runtime/task/xp_timer.h"

namespace korvane::av {

class CBIUDPChannel : public CBIIChannel, public CXPIUDPSocketSink, public CXPTimer {
public:
    static constexpr uint32_t kBindTimeoutMs = 5000;
    // Least time between two re-binds after send errors, ms.
    static constexpr uint64_t kRebindIntervalMs = 1000;

    // A new channel with one reference; false when channel is null.
    static bool CreateInstance(CBIIChannel** channel);

    // Drops one reference; the last one deletes the channel on its task's thread, where its socket
    // events and timer calls run, posting the deletion there when released on another thread.
    bool Release() override;

    void SetSink(CBIIChannelSink* sink) override;
    void Connect(uint32_t ip, uint16_t port) override;
    bool SendData(uint8_t* data, uint32_t len, uint32_t& id, uint32_t tries, uint32_t intervalMs,
                  uint8_t notify, xpstl::list<xp::strutf8>* list) override;
    bool CancelSend(uint32_t id) override;
    void ForceAllTimeOut(int reason) override;
    int64_t NativeSocket() override;

private:
    CBIUDPChannel();
    ~CBIUDPChannel() override;

    void OnBind(uint8_t ok, uint32_t ip, uint16_t port, CXPIUDPSocket* socket) override;
    void OnRecv(const uint8_t* data, uint32_t length, uint32_t ip, uint16_t port,
                CXPIUDPSocket* socket) override;
    void OnTimer(unsigned int timer_id) override;

    // Sends every due packet, removes spent ones and reports their time-outs (any thread).
    void CheckData();
    // Closes and re-binds the socket after send errors, then re-sends the failed packets (task thread).
    int TaskRebind(CRefCount*);
    // Swaps in a new socket (or none) and destroys the old one.
    void ReplaceSocket(CXPIUDPSocket* socket);

    CBISendQueue m_queue;
    std::atomic<uint32_t> m_ip{0};
    std::atomic<uint16_t> m_port{0};
    CBIChannelSinkSlot m_sink;
    CBIChannelTask m_task;  // the connecting task
    // Guarded by the queue's lock: senders on other threads use the socket under it.
    CXPIUDPSocket* m_socket = nullptr;
    std::atomic<bool> m_notBound{true};
    std::atomic<bool> m_rebinding{false};
    uint64_t m_lastRebindTick = 0;  // under the queue's lock
    // A re-bind is on its way (under the queue's lock).
    bool m_rebindPending = false;
    // Packets whose send failed while a re-bind is on its way, with the tries they had left before
    // that send: each is sent that many times on the new socket (under the queue's lock).
    std::vector<std::pair<uint32_t, uint32_t>> m_rebindSends;
};

}  // namespace korvane::av
