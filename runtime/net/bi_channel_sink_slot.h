#pragma once
// CBIChannelSinkSlot: a command channel's sink behind a lock. It is replaced from any thread and
// taken with its own reference for each report, so a report never races with a replacement and a
// sink released by the owner stays alive until the report returns.

#include <cstdint>
#include <mutex>
#include <vector>

#include "runtime/net/bi_channel.h"

namespace korvane::av {

class CBIChannelSinkSlot {
public:
    CBIChannelSinkSlot() = default;
    CBIChannelSinkSlot(const CBIChannelSinkSlot&) = delete;
    CBIChannelSinkSlot& operator=(const CBIChannelSinkSlot&) = delete;
    // Lets the held sink go.
    ~CBIChannelSinkSlot();

    // Holds a reference on sink (null detaches) and lets the old one go.
    void Set(CBIIChannelSink* sink);
    // The sink with one reference taken (release it after the call), or null.
    CBIIChannelSink* Take();
    // Reports a connect outcome to the sink, if any.
    void NotifyConnect(bool success);
    // Reports every id as timed out with reason, in order.
    void NotifyTimeOuts(const std::vector<uint32_t>& ids, int reason);
    // Passes one received frame or datagram of length bytes to the sink.
    void NotifyRecv(const uint8_t* data, uint32_t length);
    // Reports a closed connection.
    void NotifyClose();

private:
    std::mutex m_lock;
    CBIIChannelSink* m_sink = nullptr;
};

}  // namespace korvane::av
