#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <utility>

#include "engine/buffer/buf_queue.h"
#include "engine/fec/rs_engine.h"
#include "engine/graph/xform_parser_base.h"
#include "engine/os/sys_lock.h"

namespace TE {

// Callbacks through which the FEC encoder hands packets on.
class CFECEncSink {
public:
    // Queues a finished packet for output: 0.
    virtual int SendPacket(CDatBuf* buf) = 0;
    // Wraps an RS unit (length bytes) in a kind-2 packet and sends or parks it: 0, -1 without a buffer.
    virtual int EncodeSendRedundant(uint8_t* unit, int length, int framesPerPacket) = 0;
    // Wraps an already built RS unit again and sends it (a repeat).
    virtual int EncodeSendMultiRsPacket(uint8_t* unit, int length, int framesPerPacket) = 0;

protected:
    ~CFECEncSink() = default;
};

// The FEC encoder node ("FEC Enc"): passes every voice packet on, groups N of them and follows
// each complete group with its parity units (kind-2 packets), or in merge mode appends each parity
// packet to the next audio packet. Keeps the history of sent audio packets for retransmission.
class CFECEncParser : public CXFormParserBase, public CFECEncSink {
public:
    static constexpr int kBufBytes = 2560;   // both pins
    static constexpr int kMaxInput = 2036;   // longest voice packet protected, bytes
    static constexpr int kHistoryMax = 500;  // history items kept before an append
    static constexpr int ERR_INPUT = 2;      // an input packet was unreadable or too long
    static constexpr int ERR_ENCODE = 4;     // the parity computation refused its parameters

    CFECEncParser();
    ~CFECEncParser() override;

    int GetInputType(int index, CParStrmType** out) override;
    int CheckInputType(CParStrmType*) override { return 0; }
    int GetOutputType(int index, CParStrmType** out) override;
    int CheckOutputType(CParStrmType*) override { return 0; }
    using CXFormParserBase::GetInputType;
    using CXFormParserBase::GetOutputType;
    int GetInputBufReq(int pin, ParBufReq_t* req) override;   // 1 x 2560 bytes
    int GetOutputBufReq(int pin, ParBufReq_t* req) override;  // 1 x 2560 bytes

    // 5 when output waits, 6 when none.
    int ProcessInput(int pin, CDatBuf* buf) override;
    // 2 more waiting, 3 last, 0x80001001 nothing to give.
    int ProcessOutput(int pin, CDatBuf* buf) override;
    int StartParser() override;
    int StopParser() override;

    // N (at most 10) voice packets per group and M (at most 20) parity units per group; FEC is
    // on when N > 0, M > 0 and M <= 2N. The flag is not used. 0.
    virtual int SetRSPacketRedundance(int n, int m, bool unused);
    bool IsRSEnabled() const { return m_bEnabled; }
    // Merge mode on or off: 0.
    virtual int SetMergePacketMode(bool on);
    // Retransmission on: every end-of-stream packet is preceded by five of the node's own.
    void SetArqOn(bool on) { m_bArqOn = on; }
    bool IsArqOn() const { return m_bArqOn; }

    int SendPacket(CDatBuf* buf) override;
    int EncodeSendRedundant(uint8_t* unit, int length, int framesPerPacket) override;
    int EncodeSendMultiRsPacket(uint8_t* unit, int length, int framesPerPacket) override;

    // Copies the sent audio packet with voice sequence seq into out (capacity bytes): its length,
    // -1 when not held, -2 when it does not fit. *held gets the history length.
    int CopyHistoryPacket(uint16_t seq, uint8_t* out, int capacity, int* held);
    int GetErrorFlags() const { return m_nErrFlags; }

private:
    void ResetGroup();
    void EncodeGroup(CDatBuf* voice);
    // A fresh buffer from the output pin, or null.
    CRefPtr<CDatBuf> OutputBuffer();
    // A fresh output buffer holding a version-3 single-frame packet; null without a buffer.
    CRefPtr<CDatBuf> WriteKind2(const uint8_t* unit, int length, int framesPerPacket);
    void AddHistory(CDatBuf* buf, bool hasCodec, uint16_t seq);

    CFECEncSink* m_pSink;
    int m_nN = 0, m_nM = 0;
    bool m_bEnabled = false;
    int8_t m_nFill = 0;
    uint8_t m_nEffN = 10, m_nEffM = 1;
    uint8_t m_nGroupN = 10, m_nGroupM = 1;
    int m_nLongest = 0;  // bytes
    bool m_bGroupComplete = true;
    uint16_t m_seqs[CRSEngine::kMaxN] = {};
    uint8_t m_data[CRSEngine::kMaxN][2048] = {};
    uint8_t m_units[CRSEngine::kMaxRows][2048 + 16] = {};
    CRSEngine m_oRS;
    int m_nErrFlags = 0;
    uint16_t m_nFecSeq = 0;
    uint16_t m_nEosSeq = 0;
    std::atomic<bool> m_bMerge{false};  // switched by the control thread, read by the sending one
    bool m_bArqOn = false;

    CSysLock m_oPendingLock;
    std::deque<std::pair<uint16_t, CRefPtr<CDatBuf>>> m_pending;  // ascending sequence
    CSysLock m_oHistoryLock;
    // Ring of sent audio packets in sending order (fixed, so the capture thread does not allocate).
    struct HistoryItem {
        uint16_t seq = 0;
        CRefPtr<CDatBuf> buf;
    };
    HistoryItem m_history[kHistoryMax + 1];
    int m_nHistoryHead = 0, m_nHistoryCount = 0;
    CSafeBufQueue m_oOutQueue;
};

}  // namespace TE
