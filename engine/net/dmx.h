#pragma once

#include <cstdint>
#include <vector>

#include "engine/buffer/dat_buf.h"
#include "engine/graph/parser_base.h"

namespace TE {

class CZOFTEngineStat;

// The demultiplexer ("dmx"): routes the packets of the network source to a fixed number of decode
// channels, one sender per channel. A channel quiet for 5000 ms (less the end-of-stream delay) is
// retired; a new sender takes a free or retired channel, or the least recently heard one once that
// has been quiet for more than 1 s. A channel's decoders get an empty end-of-stream marker (flags
// exactly 0x2) before the first packet after a start or a change of sender.
// The node delivers its outputs itself (a self-pushing node): after a packet it hands on only the
// channels that have something (a marker or the packet), in channel order, instead of the graph
// taking a fresh buffer for every channel and asking each one in turn.
class CDmx : public CParserBase {
public:
    enum ESlotState : int32_t { SLOT_FREE = 0, SLOT_ACTIVE = 1, SLOT_LEFT = 2 };
    struct Slot {
        int32_t nState = SLOT_FREE;
        bool bRestart = true;
        int64_t llLastTime = 0;  // arrival of its last packet, 100 ns
        uint64_t llUid = 0;
        CParCtx* pCtx = nullptr;
        CRefPtr<CDatBuf> pPending;
        int32_t nDelayEOS = 0;  // ms ("DelayEOSTime")
    };

    CDmx();
    ~CDmx() override;

    int GetInputCount(int* n) override;   // 1
    int GetOutputCount(int* n) override;  // N
    int GetInputType(int pin, int index, CParStrmType** out) override;
    int SetInputType(int pin, CParStrmType* type) override;
    int GetOutputType(int pin, int index, CParStrmType** out) override;
    int SetOutputType(int pin, CParStrmType* type) override;
    int GetInputBufReq(int pin, ParBufReq_t* req) override;   // 1 x 2560 bytes
    int GetOutputBufReq(int pin, ParBufReq_t* req) override;  // 1 x 2560 bytes
    // 5 when routed or consumed, 6 for an undecodable head or an end of stream of an unknown sender.
    // On 5 the channels with output are pushed on (when the node has a notify).
    int ProcessInput(int pin, CDatBuf* buf) override;
    // 2 marker made and a packet waits, 3 output made, 0xFFFFFFFF nothing.
    int ProcessOutput(int channel, CDatBuf* out) override;
    int StartParser() override;
    int StopParser() override;
    unsigned GetParserFlags() override;  // self-pushing

    // Sets the number of channels; a new count makes fresh slots (pending packets dropped).
    void SetStrmCnt(int n);
    // Listener of channel leaves (event 3002), installed into the context at start.
    void SetChannelLeaveListener(CParserEventNotify* listener) { m_pLeaveListener = listener; }
    int GetCurrentChannel() const { return m_nCurrent; }
    const std::vector<Slot>& Slots() const { return m_slots; }

private:
    int Route(CDatBuf* buf);
    // Pushes every channel with a marker or a packet waiting: what the graph's pass over all
    // outputs delivered, without a buffer for the channels that have nothing.
    void PushOutputs();
    void PurgeChannels(int64_t t);
    void NotifyChannelChanged(int slot, uint64_t uid, bool entered);
    int Deliver(int slot, CDatBuf* buf);
    void ClearSlots(bool storeCtx);

    // The engine's statistics record, looked up once: every packet reads it.
    CZOFTEngineStat* const m_pStat;
    std::vector<Slot> m_slots;
    int m_nCurrent = -1;
    int m_nLastUsed = 0;
    CParserEventNotify* m_pLeaveListener = nullptr;
};

}  // namespace TE
