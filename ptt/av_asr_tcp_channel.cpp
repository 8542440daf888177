/*
 * Keeps outgoing buffers in a queue and writes them to one TCP connection, while passing connect,
 * receive, close and timeout events to a sink. A record stays queued after it is written and is
 * sent again at its interval until it is cancelled or its tries run out. Queuing a buffer asks for
 * a writable event, OnSend then writes what is due, and a timer asks again when a record falls
 * due. m_lock guards the queue, the spare nodes and the mark of a half-written record; write
 * requests from other threads are posted to the channel's task.
 */
#include "ptt/av_asr_tcp_channel.h"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include "runtime/net/proxy_socket_factory.h"
#include "runtime/net/tcp_socket.h"
#include "runtime/net/xpnet.h"
#include "runtime/net/xpsocket.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/task/scope_call.h"
#include "runtime/task/xp_task_base.h"

namespace korvane::av {

namespace {
constexpr const char* kTag = "AVASRTcpChannel";
constexpr unsigned int kTimerId = 0;

uint32_t NowSeconds() {
    return static_cast<uint32_t>(std::time(nullptr));
}

bool OnThreadOf(CXPTaskBase* task) {
    return task->GetThreadId() == static_cast<uint32_t>(pthread_self());
}

// Holds one reference for a scope, so a sink that releases the channel inside a report does not
// destroy it under the running call.
class SelfRef {
public:
    explicit SelfRef(CRefCount* object) : m_object(object) { m_object->AddRef(); }
    ~SelfRef() { m_object->Release(); }
    SelfRef(const SelfRef&) = delete;
    SelfRef& operator=(const SelfRef&) = delete;

private:
    CRefCount* m_object;
};
}  // namespace

bool AVASRTcpChannel::CreateInstance(AVASRTcpChannel** channel) {
    if (!channel) return false;
    *channel = new AVASRTcpChannel();
    return true;
}

AVASRTcpChannel::AVASRTcpChannel() : CXPTimer(1, nullptr) {
    // Reserved up front so that Retire, which keeps at most kSpareRecords nodes, can push one back
    // without a reallocation.
    m_spare.reserve(kSpareRecords);
}

AVASRTcpChannel::~AVASRTcpChannel() {
    KillTimer(kTimerId);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_queue.begin(); it != m_queue.end();) it = Retire(it);
    }
    DropConnected();
    delete m_cnnSocket;
    SetSink(nullptr);
    m_task.Reset();
}

bool AVASRTcpChannel::Release() {
    // fetch_sub returns the old count, so 1 means this was the last reference. Deletion then goes
    // through m_task instead of running directly here.
    if (std::atomic_ref<int32_t>(m_nRef).fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
    m_task.DeleteOnTask(this);
    return true;
}

void AVASRTcpChannel::SetSink(CBIIChannelSink* sink) {
    m_sink.Set(sink);
}

void AVASRTcpChannel::DropConnected() {
    delete m_socket;
    m_socket = nullptr;
    m_native.store(-1, std::memory_order_release);
}

void AVASRTcpChannel::Close() {
    // Only the connection is closed; the socket object stays until DropConnected deletes it.
    if (m_socket) m_socket->Close();
    m_native.store(-1, std::memory_order_release);
}

void AVASRTcpChannel::Connect(uint32_t ip, uint16_t port) {
    SelfRef hold(this);
    // A zero address or port is reported as a failed connect before any state changes, so an
    // existing connection is left as it was.
    if (ip == 0 || port == 0) {
        m_sink.NotifyConnect(false);
        return;
    }
    m_task.AdoptCurrent();
    m_ip = ip;
    m_port = port;
    // A new call replaces both the open connection and a pending attempt. The queue is not
    // touched, so records already waiting go out over the new connection.
    DropConnected();
    delete m_cnnSocket;
    // Direct, or through the process-wide proxy when one is set.
    m_cnnSocket = XPCreateCnnTCPSocket();
    if (m_cnnSocket) m_cnnSocket->SetSink(this);
    const xpnet_ipstr text = xpnet_iptostr(ip);
    if (m_cnnSocket && m_cnnSocket->Connect(text.c_str(), port, kConnectTimeoutMs)) {
        VYX_LOGI(kTag, "tcp connect %s:%d", text.c_str(), port);
        return;
    }
    // Reached when no connector could be created or when its Connect failed at once. A started
    // attempt returned above and reports through OnConnected.
    delete m_cnnSocket;
    m_cnnSocket = nullptr;
    m_sink.NotifyConnect(false);
}

void AVASRTcpChannel::OnConnected(uint8_t ok, CXPITCPCnnSocket* socket, uint8_t) {
    VYX_LOGI(kTag, "CBITCPChannel::OnConnect [%d]", ok);
    // Ignores a report from a connector that a later Connect has already replaced.
    if (socket != m_cnnSocket) return;
    SelfRef hold(this);
    // The native handle is taken out before the connector is deleted, because m_socket carries on
    // with it. A failed connect and a failed Detach both end up as -1.
    const int64_t native = ok ? m_cnnSocket->Detach() : -1;
    delete m_cnnSocket;
    m_cnnSocket = nullptr;
    if (native == -1) {
        m_sink.NotifyConnect(false);
        return;
    }
    m_socket = new CXPTCPSocket();
    m_socket->SetSink(this);
    m_socket->Attach(native);
    int size = 0;
    // Buffer sizes are only raised: a socket that already has at least the minimum keeps its own
    // value.
    if (m_socket->GetSendBufferSize(size) && size < kMinSendBufferBytes) {
        m_socket->SetSendBufferSize(kMinSendBufferBytes);
        VYX_LOGI(kTag, "Set Send Buf Size[%d]", kMinSendBufferBytes);
    }
    if (m_socket->GetRecvBufferSize(size) && size < kRecvBufferBytes) {
        m_socket->SetRecvBufferSize(kRecvBufferBytes);
        VYX_LOGI(kTag, "Set Recv Buf Size[%d]", kRecvBufferBytes);
    }
    m_socket->SelectEvent(XPSOCKET_EVENT_READ | XPSOCKET_EVENT_WRITE, 0);
    m_native.store(native, std::memory_order_release);
    if (!m_timerArmed.exchange(true)) SetTimer(kTimerPeriodMs, kTimerId, 0);
    if (CBIIChannelSink* sink = m_sink.Take()) {
        VYX_LOGI(kTag, "Notify OnConnect Success [%s:%d]!", xpnet_iptostr(m_ip).c_str(), m_port);
        sink->OnConnect(true);
        sink->Release();
    }
}

bool AVASRTcpChannel::SendData(uint8_t* data, uint32_t length, uint32_t& id, uint32_t tries,
                               uint32_t intervalMs, uint8_t notify, xpstl::list<xp::strutf8>*) {
    // On false the buffer has not been taken and still belongs to the caller. On true the channel
    // owns it and later releases it with free(), so it must come from malloc or its kin.
    if (!data || length == 0) return false;
    Enqueue(data, nullptr, length, id, tries, intervalMs, notify);
    return true;
}

bool AVASRTcpChannel::SendCopy(const uint8_t* data, uint32_t length, uint32_t& id, uint32_t tries,
                               uint32_t intervalMs, uint8_t notify) {
    if (!data || length == 0) return false;
    Enqueue(nullptr, data, length, id, tries, intervalMs, notify);
    return true;
}

void AVASRTcpChannel::Enqueue(uint8_t* taken, const uint8_t* copy, uint32_t length, uint32_t& id,
                              uint32_t tries, uint32_t intervalMs, uint8_t notify) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        id = ++m_lastId;
        Queue::node_type node;
        // Reuses a retired node, with its storage capacity, by giving it the new id as key. A node
        // handle cannot be built directly, so without a spare one is made by inserting into a
        // temporary map and extracting it.
        if (!m_spare.empty()) {
            node = std::move(m_spare.back());
            m_spare.pop_back();
            node.key() = id;
        } else {
            Queue fresh;
            node = fresh.extract(fresh.try_emplace(id).first);
        }
        Record& record = node.mapped();
        if (copy) {
            record.storage.assign(copy, copy + length);
            record.data.data = record.storage.data();
        } else {
            record.data.data = taken;
        }
        record.data.length = length;
        record.data.tries = tries;
        record.data.interval = intervalMs;
        // Zero makes the record due at once, at the next writable event.
        record.data.nexttime = 0;
        record.data.notify = notify;
        record.sent = 0;
        m_queue.insert(std::move(node));
    }
    RequestWrite();
}

// Removes a record and returns the one after it, so loops can go on. The caller must hold m_lock.
AVASRTcpChannel::Queue::iterator AVASRTcpChannel::Retire(Queue::iterator it) {
    Record& record = it->second;
    // A pointer that differs from the record's own storage is a buffer handed over through
    // SendData and must be freed; a copy belongs to the vector.
    if (record.data.data != record.storage.data()) std::free(record.data.data);
    record.data.data = nullptr;
    // Swapping with an empty vector really gives the memory back, so spare nodes do not hold on to
    // large buffers.
    if (record.storage.capacity() > kKeptStorageBytes) std::vector<uint8_t>().swap(record.storage);
    // Taken before extract, which invalidates the iterator.
    const auto next = std::next(it);
    Queue::node_type node = m_queue.extract(it);
    if (m_spare.size() < kSpareRecords) m_spare.push_back(std::move(node));
    return next;
}

void AVASRTcpChannel::RequestWrite() {
    CXPTaskBase* task = m_task.Get();
    if (task && !OnThreadOf(task)) {
        // The socket and the timer belong to the task: ask it to do this.
        CXPTaskBase::PushTask(task,
                              CScopeCall(SafeInstance(), this, &AVASRTcpChannel::TaskRequestWrite, nullptr));
        return;
    }
    TaskRequestWrite(nullptr);
}

int AVASRTcpChannel::TaskRequestWrite(CRefCount*) {
    if (m_socket) m_socket->SelectEvent(XPSOCKET_EVENT_READ | XPSOCKET_EVENT_WRITE, 0);
    // Armed once, and only on the channel's task; a buffer queued before the connect gets its timer
    // at the connect.
    CXPTaskBase* task = m_task.Get();
    if (task && OnThreadOf(task) && !m_timerArmed.exchange(true)) SetTimer(kTimerPeriodMs, kTimerId, 0);
    return 0;
}

bool AVASRTcpChannel::CancelSend(uint32_t id) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_queue.find(id);
    if (it == m_queue.end()) return false;
    Retire(it);
    // Cancelling a half-written buffer leaves the stream cut; the next buffer starts cleanly anyway.
    if (m_partial == id) m_partial = 0;
    return true;
}

void AVASRTcpChannel::ForceAllTimeOut(int reason) {
    SelfRef hold(this);
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            // Reason 255 drops the records without listing any id.
            if (it->second.data.notify && reason != 255) ids.push_back(it->first);
            it = Retire(it);
        }
        m_partial = 0;
    }
    // Called after m_lock is released, since the mutex is not recursive and a sink that queues or
    // cancels from here would deadlock.
    m_sink.NotifyTimeOuts(ids, reason);
    DropConnected();
}

// Writes what is left of one record and returns true only if it went out whole, which lets OnSend
// go on to the next. The caller must hold m_lock.
bool AVASRTcpChannel::SendRecord(uint32_t id, Record& record, uint32_t now) {
    tagsenddata& item = record.data;
    const uint32_t rest = item.length - record.sent;
    // Cleared so that an EAGAIN left from an earlier call is not taken for a full socket when
    // there is no socket or Send fails without setting errno.
    errno = 0;
    const int sent = m_socket ? m_socket->Send(item.data + record.sent, rest) : -1;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;  // full: no try used
    if (sent > 0 && static_cast<uint32_t>(sent) < rest) {
        // Partly taken: the rest goes first at the next writable event.
        record.sent += static_cast<uint32_t>(sent);
        m_partial = id;
        return false;
    }
    // Both a complete write and a hard error use up a try, and the next one starts from the first
    // byte.
    record.sent = 0;
    if (m_partial == id) m_partial = 0;
    --item.tries;
    // Times are whole seconds, so an interval of 1500 ms counts as 1 and anything under 1000 as 0.
    item.nexttime = now + item.interval / 1000;
    return sent > 0;
}

void AVASRTcpChannel::OnSend(CXPITCPSocket*) {
    SelfRef hold(this);
    std::vector<uint32_t> timedOut;
    bool remaining = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const uint32_t now = NowSeconds();
        bool go_on = true;
        // The half-written record must be finished first, or another record's bytes would land in
        // the middle of it.
        if (m_partial != 0) {
            auto it = m_queue.find(m_partial);
            if (it != m_queue.end()) go_on = SendRecord(it->first, it->second, now);
        }
        for (auto it = m_queue.begin(); go_on && it != m_queue.end();) {
            tagsenddata& item = it->second.data;
            if (item.nexttime > now) {
                ++it;
                continue;
            }
            // Tries are checked only once the last interval has passed. With 2 tries and 3000 ms,
            // a record sent at second 100 goes again at 103 and is dropped at 106.
            if (item.tries == 0) {
                if (item.notify) {
                    VYX_LOGI(kTag, "TimeOut,TryCount[%u] Next Time[%u]", item.tries, item.nexttime);
                    timedOut.push_back(it->first);
                }
                it = Retire(it);
                continue;
            }
            // A full socket, a partial write or an error ends the pass; the records left wait for
            // a later event.
            go_on = SendRecord(it->first, it->second, now);
            ++it;
        }
        remaining = !m_queue.empty();
    }
    if (remaining && m_socket) m_socket->SelectEvent(XPSOCKET_EVENT_READ | XPSOCKET_EVENT_WRITE, 0);
    m_sink.NotifyTimeOuts(timedOut, 0);
}

// Records with no tries left count as due too, so their timeout is also carried out by OnSend.
bool AVASRTcpChannel::AnyDue(uint32_t now) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& [id, record] : m_queue)
        if (record.data.nexttime <= now) return true;
    return false;
}

void AVASRTcpChannel::OnTimer(unsigned int) {
    if (m_socket && AnyDue(NowSeconds()))
        m_socket->SelectEvent(XPSOCKET_EVENT_READ | XPSOCKET_EVENT_WRITE, 0);
}

void AVASRTcpChannel::OnRecv(CXPITCPSocket* socket) {
    SelfRef hold(this);
    // The buffer is a member reused by each read, so its bytes last only until the next one.
    const int count = socket->Recv(m_recvBuffer, sizeof(m_recvBuffer));
    // A zero read is the peer's close, which arrives as OnClose.
    if (count > 0) m_sink.NotifyRecv(m_recvBuffer, static_cast<uint32_t>(count));
}

void AVASRTcpChannel::OnClose(CXPITCPSocket*) {
    SelfRef hold(this);
    VYX_LOGI(kTag, "OnClose...");
    // The socket object and the queued records are kept here; only the published handle is cleared
    // before the sink is told.
    m_native.store(-1, std::memory_order_release);
    m_sink.NotifyClose();
}

}  // namespace korvane::av
