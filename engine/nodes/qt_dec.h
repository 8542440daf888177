#pragma once
// The DAvur decoder node ("QT Dec"): takes whole voice packets and emits one output buffer per
// frame, sharing the packet's memory.
//
// Sender lists (extension element 0x8002) raise "member speaking" events for the listed ids, so
// they are taken only from a trusted mixer: the member id named by the environment setting
// VYX_TRUSTED_MIXER_ID (a decimal 64-bit id; unset, empty or malformed means no trusted mixer,
// and every list is ignored). The id must come with the buffer (the member id the SDK attaches
// to a received packet), never from the packet's own stream id. A kept list is cleared at start,
// stop, end of stream and whenever the sender changes.
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/buffer/dat_buf.h"
#include "engine/buffer/ref_ptr.h"
#include "engine/graph/xform_parser_base.h"
#include "engine/os/sys_lock.h"
#include "engine/packet/zoft_fmt.h"

namespace TE {

inline constexpr const char* kTrustedMixerSetting = "VYX_TRUSTED_MIXER_ID";

// Speaking events raised through the graph context.
inline constexpr unsigned QTDEC_EVENT_SPEAKING = 3000;  // (sender id low, 2)
inline constexpr unsigned QTDEC_EVENT_MEMBER = 3001;    // (id low, id high)

class CQTDec : public CXFormParserBase {
public:
    CQTDec();
    ~CQTDec() override;

    int GetInputType(int index, CParStrmType** out) override;  // the packet type at index 0
    int CheckInputType(CParStrmType*) override { return 0; }
    int GetOutputType(int, CParStrmType**) override { return QT_S_NO_MORE_ITEM; }
    int CheckOutputType(CParStrmType*) override { return 0; }
    using CXFormParserBase::GetInputType;
    using CXFormParserBase::GetOutputType;

    int GetInputBufReq(int pin, ParBufReq_t* req) override;   // 1 x 2560 bytes
    int GetOutputBufReq(int pin, ParBufReq_t* req) override;  // 1 x 512 bytes
    int StartParser() override;
    int StopParser() override;
    // 5 taken, 6 dropped or nothing to output, 0x80000000 out of memory.
    int ProcessInput(int pin, CDatBuf* buf) override;
    // 2 more frames follow, 3 the last frame (or end of stream), 4 no packet held.
    int ProcessOutput(int pin, CDatBuf* buf) override;
    // Its frames go on in the packet's block.
    unsigned GetParserFlags() override { return CXFormParserBase::GetParserFlags() | PARSER_FLAG_PASS_BLOCK; }

    // Unmutes (enable) or mutes the sender id (low, high halves).
    void EnableOutputByUid(bool enable, uint32_t idLo, uint32_t idHi);
    // Switches the muted-list check (on in the voice graph).
    void EnableMuteCheck(bool on) { m_bMuteCheck = on; }
    // Sets the trusted mixer (tests and set-up; the constructor reads the environment setting).
    void SetTrustedMixer(bool has, uint64_t id);
    int GetErrorFlags() const { return m_nErrFlags; }
    int GetSenderCount() const { return m_nSenderCount; }

private:
    void DropPacket();
    void RaiseSpeaking();

    CRefPtr<CDatBuf> m_pPacket;
    CRefPtr<CDatBlk> m_pBlk;
    zoft_fmt_desc m_desc = {};
    int m_nFrameOffset = 0;     // bytes into the block
    int m_nFrameLength = 0;     // bytes
    int64_t m_llFrameTime = 0;  // 100 ns
    int64_t m_llArrival = 0;    // 100 ns
    uint32_t m_nStamp = 0;      // ms
    uint64_t m_llSender = 0;
    bool m_bSenderKnown = false;
    uint64_t m_senders[FMT_MAX_SENDERS] = {};
    int m_nSenderCount = 0;
    bool m_bHasTrustedMixer = false;
    uint64_t m_llTrustedMixer = 0;
    CRefPtr<CParStrmType> m_pFrameType;
    int m_nTypeCodec = -1;
    int m_nTypeChannels = 0;
    int m_nTypeMode = -1;
    int m_nCountdown = 1;  // 20 ms units until the next speaking events
    bool m_bEOS = false;
    CSysLock m_oMuteLock;
    std::vector<uint64_t> m_muted;
    // m_muted's size, published under the lock at the end of every change: while it reads 0 no
    // sender is muted and a packet skips the lock.
    std::atomic<size_t> m_nMuted{0};
    bool m_bMuteCheck = true;
    uint32_t m_nAux5 = 0, m_nAux7 = 0, m_nAux8 = 1, m_nAux11 = 0;
    int32_t m_nAux10 = 0;
    uint16_t m_nPktSeq = 0;
    int m_nErrFlags = 0;
};

}  // namespace TE
