/*
 * Swaps the sink under the lock but calls it, and lets it go, outside the lock. A sink may
 * therefore replace itself from inside a report without a deadlock, while the reference from Take
 * keeps it alive until that report ends.
 */
#include "runtime/net/bi_channel_sink_slot.h"

namespace korvane::av {

CBIChannelSinkSlot::~CBIChannelSinkSlot() {
    Set(nullptr);
}

void CBIChannelSinkSlot::Set(CBIIChannelSink* sink) {
    // Taken before the swap, so setting the sink that is already held cannot drop its last
    // reference.
    if (sink) sink->AddRef();
    CBIIChannelSink* old;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        old = m_sink;
        m_sink = sink;
    }
    if (old) old->Release();
}

CBIIChannelSink* CBIChannelSinkSlot::Take() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_sink) m_sink->AddRef();
    return m_sink;
}

void CBIChannelSinkSlot::NotifyConnect(bool success) {
    if (CBIIChannelSink* sink = Take()) {
        sink->OnConnect(success);
        sink->Release();
    }
}

void CBIChannelSinkSlot::NotifyTimeOuts(const std::vector<uint32_t>& ids, int reason) {
    if (ids.empty()) return;
    if (CBIIChannelSink* sink = Take()) {
        // One sink gets the whole batch, even when it is replaced halfway through.
        for (uint32_t id : ids) sink->OnTimeOut(id, reason);
        sink->Release();
    }
}

void CBIChannelSinkSlot::NotifyRecv(const uint8_t* data, uint32_t length) {
    if (CBIIChannelSink* sink = Take()) {
        sink->OnRecv(data, static_cast<int>(length));
        sink->Release();
    }
}

void CBIChannelSinkSlot::NotifyClose() {
    if (CBIIChannelSink* sink = Take()) {
        sink->OnClose();
        sink->Release();
    }
}

}  // namespace korvane::av
