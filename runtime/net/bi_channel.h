#pragma once
// The command-channel interface shared by the TCP and UDP channels: one server address, a queue of
// outgoing packets each with its own tries and interval, re-sends paced by a 1000 ms timer in whole
// seconds of the system clock, time-out reports for packets whose tries are used up, and every
// received frame or datagram passed to the sink.

#include <cstdint>

#include "runtime/base/strutf8.h"
#include "runtime/base/xpstl_list.h"
#include "runtime/task/ref_count.h"

namespace korvane::av {

// One queued packet, owned by the channel from SendData until sent for the last time, cancelled or
// timed out.
struct tagsenddata {
    uint8_t* data = nullptr;  // freed with free()
    uint32_t length = 0;      // bytes
    uint32_t tries = 0;       // sends still allowed
    uint32_t interval = 0;    // ms between sends
    uint32_t nexttime = 0;    // earliest next send, calendar seconds; 0 = due at once
    uint8_t notify = 0;       // report the time-out to the sink
};

class CBIIChannelSink : public CRefCountSafe {
public:
    // The outcome of Connect (may come before Connect returns).
    virtual void OnConnect(bool success) = 0;
    // One received frame (TCP) or datagram from the server (UDP); len bytes.
    virtual void OnRecv(const uint8_t* data, int len) = 0;
    // Packet id's tries are used up (reason 0) or the queue was forced out (reason given).
    virtual void OnTimeOut(uint32_t id, int reason) = 0;
    // The TCP connection closed.
    virtual void OnClose() = 0;
};

class CBIIChannel : public CRefCountSafe {
public:
    // Holds a reference on sink (null detaches) and lets the old one go.
    virtual void SetSink(CBIIChannelSink* sink) = 0;
    // Starts connecting to ip (network order):port; the outcome arrives as OnConnect.
    virtual void Connect(uint32_t ip, uint16_t port) = 0;
    // Queues a packet (taking data, allocated with malloc) with its tries and interval (ms); false,
    // leaving data with the caller, for no data or length 0. list is unused.
    virtual bool SendData(uint8_t* data, uint32_t len, uint32_t& id, uint32_t tries, uint32_t intervalMs,
                          uint8_t notify, xpstl::list<xp::strutf8>* list) = 0;
    // Queues one media packet (taking data, allocated with malloc), sent once. A channel whose packets
    // can queue up behind each other (TCP) sends media after every queued command, only while the
    // connection keeps up with it, and drops what is still unsent maxAgeMs after it was queued; this
    // default sends it like any packet. false, leaving data with the caller, for no data or length 0.
    virtual bool SendMedia(uint8_t* data, uint32_t len, uint32_t maxAgeMs) {
        (void)maxAgeMs;
        uint32_t id = 0;
        return SendData(data, len, id, 1, 0, 0, nullptr);
    }
    // Removes and frees packet id; false when it is not queued.
    virtual bool CancelSend(uint32_t id) = 0;
    // Empties the queue reporting OnTimeOut(id, reason) for notifying packets (none for 255) and
    // drops the socket.
    virtual void ForceAllTimeOut(int reason) = 0;
    // The OS socket, -1 when none.
    virtual int64_t NativeSocket() = 0;
};

// Frame-length function of a TCP channel: true and the frame's total length from its first
// `available` bytes (the head).
using BIGetPacketLength = bool (*)(const uint8_t* data, uint32_t available, uint32_t& length);

class CBIITCPChannel {
public:
    virtual ~CBIITCPChannel() = default;
    // Framing of the connection made at the next successful Connect.
    virtual void SetGetPacketLength(BIGetPacketLength fn) = 0;
    virtual void SetMaxPacketLength(uint32_t length) = 0;
    virtual void SetHeadLength(uint32_t length) = 0;
};

}  // namespace korvane::av
