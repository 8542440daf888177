#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/buffer/buf_queue.h"
#include "engine/graph/xform_parser_base.h"
#include "engine/nodes/qtalk_enc.h"

namespace TE {

// The DAvur encoder node ("QTEnc"): packs one encoded frame per input buffer into voice packets.
class CQTEnc : public CXFormParserBase, public CQTalkEncSink {
public:
    CQTEnc();
    ~CQTEnc() override;

    // Index 0..14: an audio type with codec id PACKET_ENC_IN_TYPES[index]; 3 past the end.
    int GetInputType(int index, CParStrmType** out) override;
    // Accepts an audio type whose codec id is in PACKET_ENC_IN_TYPES (null clears); -1 otherwise.
    int CheckInputType(CParStrmType* type) override;
    // The packet stream type (category 3, type 12289).
    int GetOutputType(int index, CParStrmType** out) override;
    int CheckOutputType(CParStrmType*) override { return 0; }
    using CXFormParserBase::GetInputType;
    using CXFormParserBase::GetOutputType;

    int GetInputBufReq(int pin, ParBufReq_t* req) override;   // 1 x 1275 bytes
    int GetOutputBufReq(int pin, ParBufReq_t* req) override;  // 1 x 12791 bytes, once typed
    int SetInputStrmId(int pin, CParStrmId* id) override;     // the stream id is nId[0]
    int StartParser() override;
    int StopParser() override;
    int ProcessInput(int pin, CDatBuf* buf) override;
    // Hands out the oldest finished packet: 3, or 4 when none is waiting.
    int ProcessOutput(int pin, CDatBuf* buf) override;

    // Requested frames per packet (taken at the next frame; at most 10).
    void SetFramePerPacket(int n) { m_nReqFramesPerPacket = n; }
    int GetFramePerPacket() const { return m_nReqFramesPerPacket; }
    // Requested DAvur version (1, 2 or 3; taken at the next frame).
    void SetDAvurVersion(int v) { m_nReqVersion = v; }
    int GetErrorFlags() const { return m_nErrFlags; }

    int GetDAvurPacketBuffer(CDatBuf** out) override;
    int SendDAvurPacket(CDatBuf* buf) override;
    int AllocSN() override;

private:
    void CreateEncoder();
    DAvurEncParam_t MakeParam(CParStrmType* type) const;

    std::unique_ptr<CQTalkEnc> m_pEnc;
    CBufQueue m_oOutQueue;
    int m_nFramesPerPacket = 1;
    int m_nReqFramesPerPacket = 1;
    int m_nVersion = 3;
    int m_nReqVersion = 3;
    uint32_t m_nSN = 0;
    std::atomic<uint32_t> m_nSid{0};  // set by the control thread (the member id), read by the encoder
    int m_nFrameDuration = 1;         // 20 ms units per frame
    int m_nPacketDuration = 1;        // 20 ms units per packet
    uint32_t m_nStamp = 0;            // ms stamp of the last input buffer
    int m_nErrFlags = 0;
};

}  // namespace TE
