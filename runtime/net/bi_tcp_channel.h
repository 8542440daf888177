#pragma once
// CBITCPChannel: the command channel over one framed TCP connection. Connect, socket events and
// the 1000 ms re-send timer run on the I/O task that connected the channel; SendData may be called
// from any thread and only asks the task for a writable event, so every write happens on the task.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "runtime/net/bi_channel.h"
#include "runtime/net/bi_channel_sink_slot.h"
#include "runtime/net/bi_channel_task.h"
#include "runtime/net/bi_send_queue.h"
#include "runtime/net/combine_tcp_socket.h"
#include "runtime/net/xp_socket_interfaces.h"
#include "runtime/task/xp_timer.h"

namespace korvane::av {

class CBITCPChannel : public CBIIChannel,
                      public CBIITCPChannel,
                      public CXPITCPCnnSocketSink,
                      public CXPICombineTCPSocketSink,
                      public CXPTimer {
public:
    // Default framing: a 2-byte big-endian total length, frames of at most 0x1400 bytes.
    static constexpr uint32_t kDefaultHeadLength = 2;
    static constexpr uint32_t kDefaultMaxPacketLength = 0x1400;
    static constexpr uint32_t kConnectTimeoutMs = 5000;
    // Media goes to the kernel while less than this is unsent there (bytes): more would only wait in
    // the kernel, where commands queue behind it and nothing old can be dropped.
    static constexpr int kMediaUnsentBytes = 2048;
    // Media packets waiting at most (the oldest go first).
    static constexpr size_t kMediaQueued = 64;

    // A new channel with one reference; false when channel is null.
    static bool CreateInstance(CBIIChannel** channel, CBIITCPChannel** tcp);
    // The default frame length: the first two bytes big-endian; rejects fewer than 2 bytes and
    // totals below 2 or above kDefaultMaxPacketLength.
    static bool DefaultGetPacketLength(const uint8_t* data, uint32_t available, uint32_t& length);

    // Drops one reference; the last one deletes the channel on its task's thread, where its socket
    // events and timer calls run, posting the deletion there when released on another thread.
    bool Release() override;

    void SetSink(CBIIChannelSink* sink) override;
    void Connect(uint32_t ip, uint16_t port) override;
    bool SendData(uint8_t* data, uint32_t len, uint32_t& id, uint32_t tries, uint32_t intervalMs,
                  uint8_t notify, xpstl::list<xp::strutf8>* list) override;
    bool SendMedia(uint8_t* data, uint32_t len, uint32_t maxAgeMs) override;
    bool CancelSend(uint32_t id) override;
    // Media packets dropped unsent so far (too old, or beyond the queue's length).
    uint64_t MediaDropped() const { return m_mediaDropped.load(); }
    void ForceAllTimeOut(int reason) override;
    int64_t NativeSocket() override { return m_native.load(std::memory_order_acquire); }

    void SetGetPacketLength(BIGetPacketLength fn) override { m_getPacketLength = fn; }
    void SetMaxPacketLength(uint32_t length) override { m_maxPacketLength = length; }
    void SetHeadLength(uint32_t length) override { m_headLength = length; }

private:
    CBITCPChannel();
    ~CBITCPChannel() override;

    void OnConnected(uint8_t ok, CXPITCPCnnSocket* socket, uint8_t closed) override;
    void OnRecv(const uint8_t* packet, uint32_t length, CXPICombineTCPSocket* socket) override;
    void OnSend(CXPICombineTCPSocket* socket) override;
    void OnClose(CXPICombineTCPSocket* socket) override;
    void OnTimer(unsigned int timer_id) override;

    // Asks the framed socket for a writable event, on the task's thread (posted from elsewhere).
    void RequestWrite();
    int TaskRequestWrite(CRefCount*);
    // Arms the periodic re-send timer unless it is armed already; on the channel's task only.
    void ArmTimer();
    void DropSockets();
    // Sends the media that is due while the kernel takes it, dropping what is too old; when the
    // kernel's queue is too full, arms a short timer to look again. On the channel's task.
    void SendQueuedMedia();

    struct MediaPacket {
        uint8_t* data = nullptr;  // freed with free()
        uint32_t length = 0;      // bytes
        uint64_t expiresMs = 0;   // dropped unsent from then on (monotonic ms)
    };

    CBISendQueue m_queue;
    uint32_t m_ip = 0;
    uint16_t m_port = 0;
    CBIChannelSinkSlot m_sink;
    CBIChannelTask m_task;  // the connecting task
    std::atomic<bool> m_timerArmed{false};
    std::mutex m_mediaLock;
    std::deque<MediaPacket> m_media;  // under m_mediaLock
    std::atomic<uint64_t> m_mediaDropped{0};
    bool m_mediaTimerArmed = false;  // on the task
    CXPITCPCnnSocket* m_cnnSocket = nullptr;
    CXPICombineTCPSocket* m_combineSocket = nullptr;
    std::atomic<int64_t> m_native{-1};
    BIGetPacketLength m_getPacketLength = &DefaultGetPacketLength;
    uint32_t m_headLength = kDefaultHeadLength;
    uint32_t m_maxPacketLength = kDefaultMaxPacketLength;
};

}  // namespace korvane::av
