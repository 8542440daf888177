#pragma once

#include <cstdint>
#include <memory>

#include "engine/codec/dec_base.h"
#include "engine/graph/xform_parser_base.h"
#include "engine/nodes/pull_probe.h"
#include "engine/os/sys_lock.h"

namespace TE {

// The notification (on output pin 0, with the level as its first value) by which the decoder node
// reports every frame's level: the sum of the squares of its samples / 32767 / the sample count.
// The mixer takes it (see CMix::HandleUpstreamNotify).
inline constexpr int AUTODEC_NOTIFY_LEVEL = 1;

// The automatic decoder node ("AutoDec") of a sender channel: passes the jitter buffer's decoded
// PCM on with its type, marks it with the sender's member id, reports its level, feeds the
// observer's per-sender point and keeps the sender's peak in the statistics.
class CAutoDec : public CXFormParserBase, public CPullProbe {
public:
    CAutoDec();
    ~CAutoDec() override;

    // Index 0..10: the audio type of that decoder row; 3 past it.
    int GetInputType(int index, CParStrmType** out) override;
    // Selects the first row matching the type's codec, rate, channels and bits.
    int CheckInputType(CParStrmType* type) override;
    // Index 0..10: the PCM type of that row; 3 past it.
    int GetOutputType(int index, CParStrmType** out) override;
    int CheckOutputType(CParStrmType* type) override;
    using CXFormParserBase::GetInputType;
    using CXFormParserBase::GetOutputType;
    int GetInputBufReq(int pin, ParBufReq_t* req) override;   // 1 x 3840 bytes
    int GetOutputBufReq(int pin, ParBufReq_t* req) override;  // 1 x 3840 bytes
    // Accepts event 2 only.
    int HandleUpstreamNotify(int pin, int id, SysGenericType_t a, SysGenericType_t b) override;
    int StartParser() override;
    int StopParser() override;
    int ProcessInput(int pin, CDatBuf* buf) override;  // 6
    // 0 with a frame, 4 with nothing pending.
    int ProcessOutput(int pin, CDatBuf* buf) override;
    // Its decoded frames go on in their own blocks.
    unsigned GetParserFlags() override { return CXFormParserBase::GetParserFlags() | PARSER_FLAG_PASS_BLOCK; }

    // The node feeding its input, when that node can tell that its pull gives nothing (null: none).
    // Set by the graph that links them, on its thread, while no pull runs.
    void SetSourceProbe(const CPullProbe* probe) { m_pSourceProbe = probe; }
    // Nothing pending here and nothing to come from the source: a pull would only pull the source.
    // Asked on the pulling thread, the only one that changes what is pending.
    bool PullGivesNothing() const override {
        return !m_bOutputPending && m_pSourceProbe != nullptr && m_pSourceProbe->PullGivesNothing();
    }

    // (continuous concealments, concealed total) of the decoder object, then clears them.
    void GetSpeechBreakPlcStat(int out[2]);
    int GetError() const { return m_nError; }
    int GetCodecDecodeError() const { return m_nDecodeError; }
    int GetRow() const { return m_nRow; }

private:
    CRefPtr<CDatBuf> m_pHeld;
    const CPullProbe* m_pSourceProbe = nullptr;
    int m_nRow = -1;
    std::unique_ptr<CDecBase> m_pDec;
    CSysLock m_oCounterLock;
    bool m_bOutputPending = false;
    bool m_bNewTypePending = false;
    uint32_t m_nUidHi = 0;
    uint32_t m_nUidLo = 0;
    int64_t m_llInTime = 0;
    uint32_t m_nInFlags = 0;
    int m_nError = 0;
    int m_nDecodeError = 0;
};

}  // namespace TE
