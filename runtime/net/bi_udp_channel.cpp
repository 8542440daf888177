/*
 * Sends queued command packets to one server as UDP datagrams and repeats each until it is
 * cancelled or its tries run out. Connect records the server and the task and binds a socket;
 * OnBind then starts the timer, and CheckData, run by that timer and by SendData, does the
 * sending. Certain send errors lead from CheckData to TaskRebind, which opens the socket anew and
 * repeats the failed packets. The queue's lock guards the queue, the socket pointer and the
 * re-bind bookkeeping, and the sink is called with it released.
 */
#include "runtime/net/bi_udp_channel.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "runtime/base/xp_time.h"
#include "runtime/net/proxy_socket_factory.h"
#include "runtime/net/xp_socket_factory.h"
#include "runtime/net/xpnet.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/task/scope_call.h"
#include "runtime/task/xp_task_base.h"

namespace korvane::av {

namespace {
constexpr const char* kTag = "CBIUDPChannel";
constexpr unsigned int kTimerId = 0;
constexpr unsigned int kTimerPeriodMs = 1000;

// Wall-clock time in whole seconds, the unit of the queue's nexttime; the re-bind interval uses
// the millisecond tick instead.
uint32_t NowSeconds() {
    return static_cast<uint32_t>(std::time(nullptr));
}

// Send errors after which the local socket is re-bound.
bool NeedsRebind(int error) {
    return error == ENETUNREACH || error == EHOSTUNREACH || error == EBADF || error == ENOTSOCK ||
           error == EPROTOTYPE || error == ESOCKTNOSUPPORT;
}

// The two big-endian u16 command fields at bytes 3-4 and 5-6 of a packet, for the log.
void CommandFields(const tagsenddata& item, uint32_t& a, uint32_t& b) {
    a = b = 0;
    // Shorter packets are logged as 0 and 0. Bytes 3-4 holding 0x01 0x2C give a = 0x12C.
    if (item.length >= 8) {
        a = (static_cast<uint32_t>(item.data[3]) << 8) | item.data[4];
        b = (static_cast<uint32_t>(item.data[5]) << 8) | item.data[6];
    }
}
}  // namespace

bool CBIUDPChannel::CreateInstance(CBIIChannel** channel) {
    if (!channel) return false;
    *channel = new CBIUDPChannel();
    return true;
}

CBIUDPChannel::CBIUDPChannel() : CXPTimer(1, nullptr) {}

CBIUDPChannel::~CBIUDPChannel() {
    // The timer goes first, so that no re-send check starts on a channel being taken apart.
    KillTimer(kTimerId);
    VYX_LOGD(kTag, "clear all send data");
    m_queue.Clear();
    ReplaceSocket(nullptr);
    SetSink(nullptr);
    m_task.Reset();
}

bool CBIUDPChannel::Release() {
    // fetch_sub returns the count before the drop, so 1 means this was the last reference.
    if (std::atomic_ref<int32_t>(m_nRef).fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
    m_task.DeleteOnTask(this);
    return true;
}

void CBIUDPChannel::SetSink(CBIIChannelSink* sink) {
    m_sink.Set(sink);
}

// The swap waits for the lock, so a sender that is inside SendTo finishes with the old socket
// before it is deleted. The deletion itself runs unlocked.
void CBIUDPChannel::ReplaceSocket(CXPIUDPSocket* socket) {
    CXPIUDPSocket* old;
    {
        std::lock_guard<std::mutex> guard(m_queue.Lock());
        old = m_socket;
        m_socket = socket;
    }
    delete old;
}

int64_t CBIUDPChannel::NativeSocket() {
    std::lock_guard<std::mutex> guard(m_queue.Lock());
    return m_socket ? m_socket->NativeSocket() : -1;
}

void CBIUDPChannel::Connect(uint32_t ip, uint16_t port) {
    // Held until the end because a sink told of the result may release its own reference to the
    // channel.
    AddRef();
    // Rejected before anything is changed: an earlier socket, address and task stay as they were.
    if (ip == 0 || port == 0) {
        m_sink.NotifyConnect(false);
        Release();
        return;
    }
    // No proxy: the dotted text comes back unchanged from the resolver.
    uint8_t isName = 0;
    const uint32_t resolved = xpnet_gethostbyname(xpnet_iptostr(ip).c_str(), &isName);
    if (resolved == 0) {
        m_sink.NotifyConnect(false);
        Release();
        return;
    }
    m_task.AdoptCurrent();
    m_ip = resolved;
    m_port = port;
    m_rebinding = false;
    ReplaceSocket(nullptr);
    // Direct, or through the process-wide proxy's relay when one is set.
    CXPIUDPSocket* socket = XPCreateUDPSocket();
    if (!socket) {
        m_sink.NotifyConnect(false);
        Release();
        return;
    }
    // Set before Create, so that the bind result finds its way to OnBind.
    socket->SetSink(this);
    ReplaceSocket(socket);
    if (!socket->Create(kBindTimeoutMs, 0, 0)) {
        ReplaceSocket(nullptr);
        m_sink.NotifyConnect(false);
    }
    Release();
}

void CBIUDPChannel::OnBind(uint8_t ok, uint32_t, uint16_t, CXPIUDPSocket*) {
    VYX_LOGI(kTag, "Enter CBIUDPChannel::OnBind [%d]", ok);
    m_notBound = false;
    const bool rebinding = m_rebinding.load();
    // During a re-bind TaskRebind reports to the sink and re-sends the failed packets itself, so
    // OnBind only restarts the timer.
    if (!rebinding) m_sink.NotifyConnect(ok != 0);
    if (ok) {
        SetTimer(kTimerPeriodMs, kTimerId, 0);
        // Packets queued before the bind are due now, without waiting for the first timer call.
        if (!rebinding) CheckData();
    }
}

// True means queued, not sent. Before the bind the packet just waits in the queue; afterwards
// CheckData runs at once on the caller's thread, and handles every other due packet too.
bool CBIUDPChannel::SendData(uint8_t* data, uint32_t len, uint32_t& id, uint32_t tries, uint32_t intervalMs,
                             uint8_t notify, xpstl::list<xp::strutf8>*) {
    if (!data || len == 0) return false;
    id = m_queue.Add(data, len, tries, intervalMs, notify);
    VYX_LOGD(kTag, "SendData id = %d", static_cast<int>(id));
    if (!m_notBound) CheckData();
    return true;
}

bool CBIUDPChannel::CancelSend(uint32_t id) {
    VYX_LOGD(kTag, "cancelSend id = %d", static_cast<int>(id));
    return m_queue.Cancel(id);
}

void CBIUDPChannel::ForceAllTimeOut(int reason) {
    VYX_LOGI(kTag, "ForceAllTimeOut reason = %d", reason);
    AddRef();
    // Emptying the queue first means none of these packets can be sent or timed out again by a
    // later CheckData.
    std::vector<uint32_t> ids = m_queue.Clear();
    ReplaceSocket(nullptr);
    m_notBound = true;
    // Reason 255 drops the packets silently; other reasons are passed on to the sink with the ids.
    if (reason != 255) m_sink.NotifyTimeOuts(ids, reason);
    Release();
}

// Time-outs are collected under the lock and reported after it: a sink that answers with SendData
// comes back here and would deadlock on the mutex.
void CBIUDPChannel::CheckData() {
    std::vector<uint32_t> timedOut;
    bool rebind = false;
    {
        std::lock_guard<std::mutex> guard(m_queue.Lock());
        const uint32_t now = NowSeconds();
        const uint32_t ip = m_ip;
        const uint16_t port = m_port;
        std::vector<uint32_t> gone;
        for (CBISendQueue::Map::iterator it = m_queue.Items().begin(); !it.atEnd(); ++it) {
            tagsenddata& item = it->value;
            VYX_LOGV(kTag, "checkdata id = %u  trycount = %u", it->key, item.tries);
            if (item.nexttime > now) continue;
            // Tested only once nexttime has come, so the last send also gets its full interval.
            // With 2 tries and 3000 ms, a packet first sent at second 100 goes again at 103 and is
            // given up at 106.
            if (item.tries == 0) {
                VYX_LOGV(kTag, "checkdata id = %u", it->key);
                if (item.notify) {
                    VYX_LOGI(kTag, "TimeOut,TryCount[%u] Next Time[%u]", item.tries, item.nexttime);
                    timedOut.push_back(it->key);
                }
                // Erased after the loop, since removing the entry here would disturb the
                // iteration.
                gone.push_back(it->key);
                continue;
            }
            uint32_t cmdA = 0, cmdB = 0;
            CommandFields(item, cmdA, cmdB);
            VYX_LOGV(kTag, "Send Cmd : 0x%x  0x%x", cmdA, cmdB);
            // Without a socket the result is 0: no error is handled, but the try is still counted
            // below.
            const int sent = m_socket ? m_socket->SendTo(ip, port, item.data, item.length) : 0;
            if (sent < 0) {
                // Saved before logging, which may itself change errno.
                const int error = errno;
                VYX_LOGE(kTag, "Send Fail %d", error);
                if (NeedsRebind(error)) {
                    VYX_LOGE(kTag, "send [%u:%d] fail $$$$ ret[%d],to rebind udp port[%d]", ip, port, sent,
                             port);
                    const uint64_t tick = xp_gettickcount();
                    // One re-bind at a time, and only when more than kRebindIntervalMs has passed
                    // since the last. Packets that fail while one is pending join its list without
                    // starting another.
                    if (!m_rebindPending && tick - m_lastRebindTick > kRebindIntervalMs) {
                        m_lastRebindTick = tick;
                        m_rebindPending = true;
                        rebind = true;
                    }
                    // The tries left before this send, the one that failed included.
                    if (m_rebindPending) m_rebindSends.emplace_back(it->key, item.tries);
                }
            }
            // A failed send uses up a try as well, so a dead network still ends in a time-out.
            --item.tries;
            // Milliseconds are cut to whole seconds: 2500 becomes 2, and anything below 1000
            // becomes 0, which makes the packet due again at the next check.
            item.nexttime = now + item.interval / 1000;
            VYX_LOGV(
                kTag,
                "Send Once, checkdata id = %u TryCount[%u] Next Time[%u] bCallTimeOut[%d] Cmd[0x%x:0x%x]",
                it->key, item.tries, item.nexttime, item.notify, cmdA, cmdB);
        }
        for (uint32_t id : gone) m_queue.EraseLocked(id);
    }
    if (rebind) {
        // The socket's pump registration may change only on its task's thread.
        CXPTaskBase* task = m_task.Get();
        if (!task || task->GetThreadId() == static_cast<uint32_t>(pthread_self())) {
            TaskRebind(nullptr);
        } else {
            // The posted call carries a reference to the channel, and runs after the lock above
            // has been released.
            CXPTaskBase::PushTask(task,
                                  CScopeCall(SafeInstance(), this, &CBIUDPChannel::TaskRebind, nullptr));
        }
    }
    m_sink.NotifyTimeOuts(timedOut, 0);
}

int CBIUDPChannel::TaskRebind(CRefCount*) {
    AddRef();
    CXPIUDPSocket* socket;
    {
        std::lock_guard<std::mutex> guard(m_queue.Lock());
        socket = m_socket;
    }
    // The socket may have been dropped since the re-bind was posted. The pending flag must be
    // cleared even so, or no later error could start another re-bind.
    if (!socket) {
        {
            std::lock_guard<std::mutex> guard(m_queue.Lock());
            m_rebindPending = false;
            m_rebindSends.clear();
        }
        Release();
        return 0;
    }
    // Set before Create, so that the OnBind it leads to is taken for a re-bind and not for a new
    // connection.
    m_rebinding = true;
    socket->Close();
    const bool ok = socket->Create(kBindTimeoutMs, 0, 0);
    socket->SetSink(this);
    m_sink.NotifyConnect(true);
    {
        std::lock_guard<std::mutex> guard(m_queue.Lock());
        const uint32_t ip = m_ip;
        const uint16_t port = m_port;
        uint32_t localIp = 0;
        uint16_t localPort = 0;
        socket->GetSocketName(localIp, localPort);
        for (const auto& [id, sends] : m_rebindSends) {
            // Looked up again by id, because the packet may have been cancelled or removed since
            // its send failed.
            CBISendQueue::Map::Node* node = m_queue.Items().findnode(id);
            if (!node) continue;
            if (!ok) {
                VYX_LOGE(kTag, "send [%u:%d] fail $$$$ ret[%d],rebind udp port[%d] fail,error[%d]", ip, port,
                         -1, localPort, errno);
                continue;
            }
            VYX_LOGI(kTag, "resend [%u:%d] $$$$ ret[%d],rebind udp port[%d] suc", ip, port, 0, localPort);
            // The copies go out back to back and leave the queue's own count alone. A packet that
            // failed with 3 tries left is sent 3 times here and still has 2 timed tries in the
            // queue. One accepted send ends the re-binding state.
            for (uint32_t i = 0; i < sends; ++i) {
                if (socket->SendTo(ip, port, node->value.data, node->value.length) > 0) m_rebinding = false;
            }
        }
        m_rebindSends.clear();
        m_rebindPending = false;
        // The interval to the next re-bind is counted from the end of this one, not from the error
        // that caused it.
        m_lastRebindTick = xp_gettickcount();
    }
    Release();
    return 0;
}

// The periodic check repeats unanswered packets and finds expired ones even when nobody calls
// SendData.
void CBIUDPChannel::OnTimer(unsigned int) {
    CheckData();
}

void CBIUDPChannel::OnRecv(const uint8_t* data, uint32_t length, uint32_t ip, uint16_t port, CXPIUDPSocket*) {
    // Only the server may speak on this channel: anything else could inject commands.
    if (ip != m_ip.load() || port != m_port.load()) {
        VYX_LOGD(kTag, "drop datagram of %u bytes from %s:%u", length, xpnet_iptostr(ip).c_str(), port);
        return;
    }
    m_sink.NotifyRecv(data, length);
}

}  // namespace korvane::av
