#pragma once

#include <cstdint>

#include "engine/arq/arq_req_manager.h"
#include "engine/buffer/buf_queue.h"
#include "engine/fec/fec_dec.h"
#include "engine/fec/rate_statistics.h"
#include "engine/graph/parser_base.h"

struct stArqParam;

namespace TE {

// The statistics listener: (context, event, data, extra) -> 0.
using RRStatProc = int (*)(void* context, uint32_t event, SysGenericType_t& data, SysGenericType_t& extra);

// The FEC decoder node ("FEC Dec") of one receive channel: splits merged packets, forwards every
// voice packet at once, rebuilds lost ones from parity, drops duplicates and repeated end-of-stream
// packets. Output pin 0 carries voice packets, pin 1 the 8-byte receiver report.
class CFECDecParser : public CParserBase, public CFECDecSink {
public:
    static constexpr int kBufBytes = 2560;
    static constexpr int kDupMax = 40;  // sequences remembered for duplicate suppression

    CFECDecParser();
    ~CFECDecParser() override;

    int GetInputCount(int* n) override;
    int GetOutputCount(int* n) override;
    int GetInputType(int pin, int index, CParStrmType** out) override;
    int SetInputType(int pin, CParStrmType* type) override;
    int GetOutputType(int pin, int index, CParStrmType** out) override;
    int SetOutputType(int pin, CParStrmType* type) override;
    int GetInputBufReq(int pin, ParBufReq_t* req) override;
    int GetOutputBufReq(int pin, ParBufReq_t* req) override;
    // 5 when pin 0 has output waiting, else 6.
    int ProcessInput(int pin, CDatBuf* buf) override;
    int ProcessOutput(int pin, CDatBuf* out) override;
    // Its packets go on in their own blocks; a node set to push itself says so.
    unsigned GetParserFlags() override {
        return CParserBase::GetParserFlags() | PARSER_FLAG_PASS_BLOCK |
               (m_bPushesItself ? PARSER_FLAG_SELF_PUSH : 0u);
    }
    // Before the node joins a graph: at the end of every input the node hands its voice packets on
    // itself (in the buffers they came in, with the fields ProcessOutput gives pin 0), instead of the
    // graph taking a fresh buffer for each and asking ProcessOutput to copy the packet's fields into
    // it. Only where pin 1 (the receiver report) stays unlinked: nothing is pushed on it.
    void SetPushesItself(bool on) { m_bPushesItself = on; }
    int StartParser() override;
    int StopParser() override;

    int SendPacket(CDatBuf* buf) override;
    int SendReadPacket(CDatBuf* buf, const zoft_fmt_desc& d) override;
    int AllocOutputBuffer(CDatBuf** out) override;
    int SendRR(RRData_s* rr) override;
    int NotifyRRStat(uint32_t event, void* data) override;
    int SyncDecoderRRState(RRSyncData_t* sync) override;
    int NotifyBwEstimatorState(uint32_t event, void* a, void* b) override;

    virtual int EnableZoftArq(bool on);
    virtual int SetZoftArqParam(stArqParam* param);
    virtual int SetZoftArqMode(int mode);
    virtual int RegisterARQFunc(int (*fn)(uint32_t*, uint32_t*, uint32_t*, uint32_t*, void*, void*),
                                void* context);
    void SetStatListener(void* context, RRStatProc proc) {
        m_pStatCtx = context;
        m_fnStat = proc;
    }
    CFECDec& Core() { return m_oDec; }
    // The sender's bit-rate estimate, bits per second.
    uint32_t BitRateEstimate() const { return m_oBitRate.Estimate(); }

private:
    // The fields pin 0's output carries besides the packet's own.
    void StampOutput(CDatBuf* out);
    void SplitMerged(CDatBuf* buf);
    // SendPacket's work once the packet's format was read (d is used only when readable).
    int Forward(CDatBuf* buf, bool readable, const zoft_fmt_desc& d);

    CFECDec m_oDec;
    CBufQueue m_oOutQueue;
    struct Forwarded {
        uint16_t usSeq;
    };
    ZoftARQ::BoundedRing<Forwarded, kDupMax> m_dup;  // the sequences forwarded last, oldest first
    uint32_t m_nEosTs = 0;
    uint16_t m_nEosSeq = 0;
    uint8_t m_rr[8] = {};
    bool m_bRRPending = true;
    bool m_bMerged = false;
    bool m_bPushesItself = false;
    CBitRateEstimate m_oBitRate;
    void* m_pStatCtx = nullptr;
    RRStatProc m_fnStat = nullptr;
};

}  // namespace TE
