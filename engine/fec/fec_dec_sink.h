#pragma once
// The callbacks through which an FEC decoder core (and its retransmission state) reaches its node.
#include <cstdint>

#include "engine/graph/parser_types.h"

struct zoft_fmt_desc;

namespace TE {

class CDatBuf;

// Receiver report data of output pin 1 (8 bytes).
struct RRData_s {
    uint8_t data[8];
};

// Window boundaries sent downstream with each receiver report (named apart from the decoders'
// StatSyncData_t, which carries other fields).
struct RRSyncData_t {
    uint16_t usFirstSeq;  // first sequence of the window
    uint16_t usEndSeq;    // sequence that ends it
    uint32_t ulFrameDur;  // frame duration, 100 ns
};

// Events raised towards the statistics listener.
inline constexpr uint32_t FEC_EVENT_RR = 3001;
inline constexpr uint32_t FEC_EVENT_ARQ_COMMON = 3008;
inline constexpr uint32_t FEC_EVENT_ARQ_SPECIAL = 3009;

class CFECDecSink {
public:
    // Forwards a packet towards the jitter buffer: 0, or -1 when refused.
    virtual int SendPacket(CDatBuf* buf) = 0;
    // The same for a packet whose format was read already: d describes buf's payload as it is.
    virtual int SendReadPacket(CDatBuf* buf, const zoft_fmt_desc& d) {
        static_cast<void>(d);
        return SendPacket(buf);
    }
    // A fresh output buffer (one reference): 0, or -1.
    virtual int AllocOutputBuffer(CDatBuf** out) = 0;
    // Stores a receiver report for output pin 1.
    virtual int SendRR(RRData_s* rr) = 0;
    // Event 3001 to the statistics listener.
    virtual int NotifyRRStat(uint32_t event, void* data) = 0;
    // Sends window boundaries downstream.
    virtual int SyncDecoderRRState(RRSyncData_t* sync) = 0;
    // Events 3005..3009 to the statistics listener.
    virtual int NotifyBwEstimatorState(uint32_t event, void* a, void* b) = 0;

protected:
    ~CFECDecSink() = default;
};

}  // namespace TE
