#pragma once
// AVASRTcpChannel: the TCP client under the streaming recognition channel. It connects to one IPv4
// address, queues outgoing buffers under send ids, writes them when the socket is writable (a
// 100 ms timer looks for due buffers) and hands every received chunk to its sink as it is, with no
// framing. Socket events and the timer run on the task that called Connect; SendData may be called
// from any thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "runtime/base/strutf8.h"
#include "runtime/base/xpstl_list.h"
#include "runtime/net/bi_channel.h"
#include "runtime/net/bi_channel_sink_slot.h"
#include "runtime/net/bi_channel_task.h"
#include "runtime/net/xp_socket_interfaces.h"
#include "runtime/task/ref_count.h"
#include "runtime/task/xp_timer.h"

namespace korvane::av {

class CXPTCPSocket;

class AVASRTcpChannel : public CXPTimer,
                        public CXPITCPCnnSocketSink,
                        public CRefCountSafe,
                        public CXPITCPSocketSink {
public:
    static constexpr uint32_t kConnectTimeoutMs = 5000;
    static constexpr uint32_t kTimerPeriodMs = 100;
    static constexpr int kRecvBufferBytes = 512;
    static constexpr int kMinSendBufferBytes = 1024;

    // A new channel with one reference; false when channel is null.
    static bool CreateInstance(AVASRTcpChannel** channel);

    // Drops one reference; the last one deletes the channel on its task's thread.
    bool Release() override;

    // Holds a reference on sink (null detaches) and lets the old one go.
    virtual void SetSink(CBIIChannelSink* sink);
    // Starts connecting to ip (network order):port with a 5000 ms time-out; the outcome arrives as
    // OnConnect (at once for a zero address or a refused start).
    virtual void Connect(uint32_t ip, uint16_t port);
    // Queues length bytes (taking data, allocated with malloc) under a new id (from 1); false,
    // leaving data with the caller, for no data or length 0. list is not read.
    virtual bool SendData(uint8_t* data, uint32_t length, uint32_t& id, uint32_t tries, uint32_t intervalMs,
                          uint8_t notify, xpstl::list<xp::strutf8>* list);
    // Queues a copy of length bytes, as SendData does with a taken buffer. The copy goes into storage
    // the channel keeps from buffers already sent, so a steady stream of sends allocates nothing once
    // warm. False for no data or length 0.
    bool SendCopy(const uint8_t* data, uint32_t length, uint32_t& id, uint32_t tries, uint32_t intervalMs,
                  uint8_t notify);
    // Removes and frees one queued buffer; false when it is not queued.
    virtual bool CancelSend(uint32_t id);
    // Empties the queue, reporting OnTimeOut(id, reason) for notifying buffers (none for 255), and
    // drops the connection.
    virtual void ForceAllTimeOut(int reason);
    // The connected descriptor, or -1.
    virtual int64_t NativeSocket() { return m_native.load(std::memory_order_acquire); }
    // Closes the connected socket; nothing without one.
    void Close();

private:
    // A queued buffer and the bytes of it already written in the current send (a partly taken
    // buffer keeps its rest at the head of the stream).
    // data.data is either a buffer taken by SendData (freed with free) or storage's own bytes.
    struct Record {
        tagsenddata data;
        uint32_t sent = 0;             // bytes
        std::vector<uint8_t> storage;  // kept with the record for the copies of SendCopy
    };
    using Queue = std::map<uint32_t, Record>;
    // Records kept for reuse, with their storage; storage beyond kKeptStorageBytes is let go.
    static constexpr size_t kSpareRecords = 8;
    static constexpr size_t kKeptStorageBytes = 64 * 1024;

    AVASRTcpChannel();
    ~AVASRTcpChannel() override;

    void OnTimer(unsigned int timer_id) override;
    void OnConnected(uint8_t ok, CXPITCPCnnSocket* socket, uint8_t closed) override;
    void OnRecv(CXPITCPSocket* socket) override;
    void OnSend(CXPITCPSocket* socket) override;
    void OnClose(CXPITCPSocket* socket) override;

    // Asks the socket for a writable event and arms the timer, on the task (posted from elsewhere).
    void RequestWrite();
    int TaskRequestWrite(CRefCount*);
    // Writes one record from its unsent offset; false when the walk must stop (socket full, error).
    bool SendRecord(uint32_t id, Record& record, uint32_t now);
    void DropConnected();
    bool AnyDue(uint32_t now);
    // Queues a record under a new id: taken is a buffer handed over by SendData, or copy is copied
    // into the record's storage.
    void Enqueue(uint8_t* taken, const uint8_t* copy, uint32_t length, uint32_t& id, uint32_t tries,
                 uint32_t intervalMs, uint8_t notify);
    // Under m_lock: frees the record's buffer, keeps the record for reuse and gives the next one.
    Queue::iterator Retire(Queue::iterator it);

    uint16_t m_port = 0;
    uint32_t m_ip = 0;
    uint32_t m_lastId = 0;
    CBIChannelSinkSlot m_sink;
    CBIChannelTask m_task;
    std::mutex m_lock;                      // guards m_queue, m_spare, m_lastId and m_partial
    Queue m_queue;                          // ascending send ids
    std::vector<Queue::node_type> m_spare;  // retired records, at most kSpareRecords
    uint32_t m_partial = 0;                 // id of the record whose bytes are half written, 0 = none
    CXPITCPCnnSocket* m_cnnSocket = nullptr;
    CXPTCPSocket* m_socket = nullptr;
    std::atomic<int64_t> m_native{-1};
    std::atomic<bool> m_timerArmed{false};
    uint8_t m_recvBuffer[kRecvBufferBytes] = {};
};

}  // namespace korvane::av
