/*
 * Sends commands and media over one framed TCP connection and passes received frames to the sink.
 * Connect starts a connecting socket, and OnConnected moves its descriptor into a framed socket
 * that lives on the channel's task. Sends only queue a packet and ask that task for a write event;
 * OnSend then does the writing, retries and time-outs, with commands ahead of media. A periodic
 * timer asks for the same event when a command falls due, and a short one while media waits. Each
 * queue has its own lock, and command time-outs are reported after the lock is released.
 */
#include "runtime/net/bi_tcp_channel.h"

#include <linux/sockios.h>
#include <pthread.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "runtime/net/proxy_socket_factory.h"
#include "runtime/net/xp_socket_factory.h"
#include "runtime/net/xpnet.h"
#include "runtime/net/xpsocket.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/task/scope_call.h"
#include "runtime/task/xp_task_base.h"

namespace korvane::av {

namespace {
constexpr const char* kTag = "CBITCPChannel";
constexpr unsigned int kTimerId = 0;
constexpr unsigned int kTimerPeriodMs = 1000;
constexpr unsigned int kMediaTimerId = 1;
constexpr unsigned int kMediaTimerMs = 5;  // the next look at the kernel's queue while media waits

uint32_t NowSeconds() {
    return static_cast<uint32_t>(std::time(nullptr));
}

// Media ages use a steady clock, unlike the command times above, so setting the system clock does
// not expire packets early.
uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// pthread_self is cut to 32 bits to match the form in which the task reports its thread.
bool OnThreadOf(CXPTaskBase* task) {
    return task->GetThreadId() == static_cast<uint32_t>(pthread_self());
}
}  // namespace

bool CBITCPChannel::CreateInstance(CBIIChannel** channel, CBIITCPChannel** tcp) {
    if (!channel) return false;
    auto* created = new CBITCPChannel();
    *channel = created;
    // Both results point to the same object and tcp adds no reference, so it must not be used
    // after the channel is released.
    if (tcp) *tcp = created;
    return true;
}

bool CBITCPChannel::DefaultGetPacketLength(const uint8_t* data, uint32_t available, uint32_t& length) {
    if (!data || available < kDefaultHeadLength) return false;
    // Big-endian, so the bytes 01 2C give 300. length is written even when the check below rejects
    // it.
    length = (static_cast<uint32_t>(data[0]) << 8) | data[1];
    // A total below the head or above the largest frame is a broken stream, not a frame.
    return length >= kDefaultHeadLength && length <= kDefaultMaxPacketLength;
}

CBITCPChannel::CBITCPChannel() : CXPTimer(1, nullptr) {}

CBITCPChannel::~CBITCPChannel() {
    KillTimer(kTimerId);
    KillTimer(kMediaTimerId);
    // Media packets are bare buffers and need freeing here; the command queue frees its own
    // packets when it is destroyed.
    for (MediaPacket& packet : m_media) std::free(packet.data);
    DropSockets();
    delete m_cnnSocket;
    SetSink(nullptr);
    m_task.Reset();
}

bool CBITCPChannel::Release() {
    // fetch_sub returns the count before the decrement, so 1 means that this call dropped the last
    // reference. The acquire-release order makes the other threads' earlier writes visible before
    // the deletion.
    if (std::atomic_ref<int32_t>(m_nRef).fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
    m_task.DeleteOnTask(this);
    return true;
}

void CBITCPChannel::SetSink(CBIIChannelSink* sink) {
    m_sink.Set(sink);
}

void CBITCPChannel::DropSockets() {
    delete m_combineSocket;
    m_combineSocket = nullptr;
    m_native.store(-1, std::memory_order_release);
}

void CBITCPChannel::Connect(uint32_t ip, uint16_t port) {
    // The sink may release the channel inside a report: keep it alive to the end.
    AddRef();
    if (ip == 0 || port == 0) {
        m_sink.NotifyConnect(false);
        Release();
        return;
    }
    m_task.AdoptCurrent();
    m_ip = ip;
    m_port = port;
    // A new connect ends both the old connection and an attempt still under way. The queues are
    // kept, so waiting packets can go out on the new connection.
    DropSockets();
    delete m_cnnSocket;
    // Direct, or through the process-wide proxy when one is set.
    m_cnnSocket = XPCreateCnnTCPSocket();
    const xpnet_ipstr text = xpnet_iptostr(ip);
    VYX_LOGI(kTag, "tcp connect %s:%d", text.c_str(), port);
    // Set before connecting, so that an outcome arriving during the call finds its receiver.
    if (m_cnnSocket) m_cnnSocket->SetSink(this);
    if (!m_cnnSocket || !m_cnnSocket->Connect(text.c_str(), port, kConnectTimeoutMs)) {
        delete m_cnnSocket;
        m_cnnSocket = nullptr;
        m_sink.NotifyConnect(false);
    }
    Release();
}

void CBITCPChannel::OnConnected(uint8_t ok, CXPITCPCnnSocket* socket, uint8_t) {
    VYX_LOGI(kTag, "CBITCPChannel::OnConnect [%d]", ok);
    // An outcome from an attempt that has since been replaced is ignored.
    if (socket != m_cnnSocket) return;
    AddRef();
    // The connecting socket is done either way; destroying it here also ends the event that
    // carried this outcome, so a refused connect is reported once.
    const int64_t native = ok ? m_cnnSocket->Detach() : -1;
    delete m_cnnSocket;
    m_cnnSocket = nullptr;
    if (native == -1) {
        m_sink.NotifyConnect(false);
        Release();
        return;
    }
    CXPCombineTCPSocket* framed = XPCreateCombineTCPSocket();
    framed->SetSink(this);
    if (!framed->SetCombineInfo(m_headLength, m_getPacketLength, m_maxPacketLength)) {
        delete framed;
        // The framed socket has not been given the descriptor yet, so it must be closed by hand
        // here.
        xpsocket_close(native);
        m_sink.NotifyConnect(false);
        Release();
        return;
    }
    m_combineSocket = framed;
    framed->Attach(native);
    // Asking for a write event at once makes OnSend run for packets queued before the connection
    // existed.
    framed->SelectEvent(XPSOCKET_EVENT_READ | XPSOCKET_EVENT_WRITE, 0);
    // Published before the report, so the sink already finds the new socket inside OnConnect.
    m_native.store(native, std::memory_order_release);
    ArmTimer();
    if (CBIIChannelSink* sink = m_sink.Take()) {
        VYX_LOGI(kTag, "Notify OnConnect Success [%s:%d]!", xpnet_iptostr(m_ip).c_str(), m_port);
        sink->OnConnect(true);
        sink->Release();
    }
    Release();
}

bool CBITCPChannel::SendData(uint8_t* data, uint32_t len, uint32_t& id, uint32_t tries, uint32_t intervalMs,
                             uint8_t notify, xpstl::list<xp::strutf8>*) {
    if (!data || len == 0) return false;
    // From here on the packet belongs to the queue, and the task may send it before this call
    // returns.
    id = m_queue.Add(data, len, tries, intervalMs, notify);
    RequestWrite();
    return true;
}

void CBITCPChannel::RequestWrite() {
    CXPTaskBase* task = m_task.Get();
    if (task && !OnThreadOf(task)) {
        // The pump and the timer belong to the task: ask it to do this.
        CXPTaskBase::PushTask(task,
                              CScopeCall(SafeInstance(), this, &CBITCPChannel::TaskRequestWrite, nullptr));
        return;
    }
    // Reached on the task itself, or before the first connect, when there is no socket and no task
    // and the packet simply stays queued.
    TaskRequestWrite(nullptr);
}

int CBITCPChannel::TaskRequestWrite(CRefCount*) {
    if (m_combineSocket) m_combineSocket->SelectEvent(XPSOCKET_EVENT_WRITE, 0);
    ArmTimer();
    return 0;
}

void CBITCPChannel::ArmTimer() {
    // Armed once (re-arming would push the period back at every send), and only on the channel's
    // task, where its socket lives: a packet queued before the connect gets its timer at the connect.
    CXPTaskBase* task = m_task.Get();
    // The flag is tested last, so a call without a task or from another thread does not mark the
    // timer as armed.
    if (!task || !OnThreadOf(task) || m_timerArmed.exchange(true)) return;
    SetTimer(kTimerPeriodMs, kTimerId, 0);
}

bool CBITCPChannel::SendMedia(uint8_t* data, uint32_t len, uint32_t maxAgeMs) {
    if (!data || len == 0) return false;
    {
        std::lock_guard<std::mutex> guard(m_mediaLock);
        // When the queue is full the oldest packet gives way, so the caller's new one is still
        // accepted.
        if (m_media.size() >= kMediaQueued) {
            std::free(m_media.front().data);
            m_media.pop_front();
            ++m_mediaDropped;
        }
        m_media.push_back({data, len, NowMs() + maxAgeMs});
    }
    RequestWrite();
    return true;
}

void CBITCPChannel::SendQueuedMedia() {
    if (!m_combineSocket) return;
    std::lock_guard<std::mutex> guard(m_mediaLock);
    const uint64_t now = NowMs();
    while (!m_media.empty()) {
        MediaPacket& packet = m_media.front();
        // A packet queued at 10000 with a maximum age of 200 is dropped from 10200 on.
        if (now >= packet.expiresMs) {
            std::free(packet.data);
            m_media.pop_front();
            ++m_mediaDropped;
            continue;
        }
        int unsent = 0;
        const int64_t native = m_native.load(std::memory_order_acquire);
        // SIOCOUTQNSD tells how many bytes the kernel has not sent yet. Above the limit media
        // waits here, where it can still expire and be overtaken by commands, which is impossible
        // once the kernel has it. When the query fails, the packet is sent anyway.
        if (native >= 0 && ioctl(static_cast<int>(native), SIOCOUTQNSD, &unsent) == 0 &&
            unsent >= kMediaUnsentBytes)
            break;
        // Nothing was taken, so the packet stays at the front for the next pass.
        if (m_combineSocket->Send(packet.data, packet.length) == 0) break;
        std::free(packet.data);
        m_media.pop_front();
    }
    // The flag keeps one media timer pending at a time; OnTimer clears it, so a later pass can arm
    // it again.
    if (!m_media.empty() && !m_mediaTimerArmed) {
        m_mediaTimerArmed = true;
        SetTimer(kMediaTimerMs, kMediaTimerId, 1);
    }
}

bool CBITCPChannel::CancelSend(uint32_t id) {
    return m_queue.Cancel(id);
}

void CBITCPChannel::ForceAllTimeOut(int reason) {
    AddRef();
    std::vector<uint32_t> ids = m_queue.Clear();
    {
        std::lock_guard<std::mutex> guard(m_mediaLock);
        // Media is discarded without a report, since it has no id to name.
        for (MediaPacket& packet : m_media) std::free(packet.data);
        m_media.clear();
    }
    DropSockets();
    // The ids were collected while emptying the queue, so the sink is called with no lock held and
    // the socket already gone.
    if (reason != 255) m_sink.NotifyTimeOuts(ids, reason);
    Release();
}

// Walks the commands in id order. With 3 tries and 1000 ms a packet is sent at seconds T, T+1 and
// T+2; at T+3 it is due with no tries left and times out, so the last send also gets a full
// interval.
void CBITCPChannel::OnSend(CXPICombineTCPSocket*) {
    AddRef();
    std::vector<uint32_t> timedOut;
    bool commandsWait = false;  // a command could not go out: media waits behind it
    {
        std::lock_guard<std::mutex> guard(m_queue.Lock());
        const uint32_t now = NowSeconds();
        std::vector<uint32_t> gone;
        for (CBISendQueue::Map::iterator it = m_queue.Items().begin(); !it.atEnd(); ++it) {
            tagsenddata& item = it->value;
            if (item.nexttime > now) continue;
            if (item.tries == 0) {
                if (item.notify) {
                    VYX_LOGI(kTag, "TimeOut,TryCount[%u] Next Time[%u]", item.tries, item.nexttime);
                    timedOut.push_back(it->key);
                }
                gone.push_back(it->key);
                continue;
            }
            if (!m_combineSocket) {
                --item.tries;
                item.nexttime = now + item.interval / 1000;
                commandsWait = true;
                break;
            }
            const uint32_t sent = m_combineSocket->Send(item.data, item.length);
            --item.tries;
            // Whole seconds only: 1500 ms counts as 1 second, and anything below 1000 makes the
            // packet due again in the same second.
            item.nexttime = now + item.interval / 1000;
            // The failed send has used up a try too. The walk stops here, leaving the remaining
            // commands for a later write event.
            if (sent == 0) {
                commandsWait = true;
                break;
            }
        }
        // Erased after the walk, because removing an entry during it would upset the iterator.
        for (uint32_t id : gone) m_queue.EraseLocked(id);
    }
    if (!commandsWait) SendQueuedMedia();
    // Called after the queue's lock is released, so the sink may send or cancel from inside
    // OnTimeOut.
    m_sink.NotifyTimeOuts(timedOut, 0);
    Release();
}

// Neither timer sends anything itself: each only asks for a write event, and OnSend decides what
// goes out or has timed out.
void CBITCPChannel::OnTimer(unsigned int timer_id) {
    if (timer_id == kMediaTimerId) {
        m_mediaTimerArmed = false;
        if (m_combineSocket) m_combineSocket->SelectEvent(XPSOCKET_EVENT_WRITE, 0);
        return;
    }
    if (m_combineSocket && m_queue.AnyDue(NowSeconds()))
        m_combineSocket->SelectEvent(XPSOCKET_EVENT_WRITE, 0);
}

void CBITCPChannel::OnRecv(const uint8_t* packet, uint32_t length, CXPICombineTCPSocket*) {
    m_sink.NotifyRecv(packet, length);
}

void CBITCPChannel::OnClose(CXPICombineTCPSocket*) {
    VYX_LOGI(kTag, "OnClose...");
    // Stored before the report, so the sink no longer sees the old descriptor inside OnClose.
    m_native.store(-1, std::memory_order_release);
    m_sink.NotifyClose();
}

}  // namespace korvane::av
