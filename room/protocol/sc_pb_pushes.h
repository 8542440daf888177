#pragma once
// The protobuf server pushes: audio, video and transport control (0x11B / 0x11C), member list state
// (0x14F / 0x150), address redirect (0x31F / 0x320) and custom data from another member (0x199, never
// acknowledged). A push body is a GroupVideoBodyReq with the push's field set; an acknowledgement body
// is a GroupVideoBodyRes with the same field holding an empty answer.
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "room/protocol/av_assert.h"
#include "runtime/sdk/bi_cmd_codec_base.h"
#include "room/protocol/cs_cmd_data.h"
#include "room/protocol/pt_ar.h"
#include "room/protocol/report_control_records.h"

namespace korvane::av {

// The push codecs: the command codecs' roles turned round. CodeST writes the acknowledgement body,
// DecodeBuffer hands out a new receive record only when the body decodes.
template <class Reply, class Recv>
class CPBPushCodecT : public CBICmdCodecBase<Reply, Recv> {
public:
    using CBICmdCodecBase<Reply, Recv>::CodeST;
    using CBICmdCodecBase<Reply, Recv>::DecodeBuffer;

    bool CodeST(Reply* ack, CBIBuffer& out) override {
        if (ack == nullptr) return false;
        this->m_pSendRecord = ack;
        return CodePBBuffer(out);
    }
    bool DecodeBuffer(const uint8_t* data, uint32_t len, Recv** out, Reply* ack) override {
        this->m_pReplyRecord.Attach(this->CreateReply(ack));
        bool ok = DecodePBBuffer(data, len, ack);
        if (out) *out = ok ? this->m_pReplyRecord.Detach() : nullptr;
        this->m_pReplyRecord.reset();
        return ok;
    }

protected:
    // Serializes the acknowledgement body into out.
    virtual bool CodePBBuffer(CBIBuffer& out) = 0;
    // Parses the push body into m_pReplyRecord (the receive record).
    virtual bool DecodePBBuffer(const uint8_t* data, uint32_t len, Reply* ack) = 0;
};

namespace Sc0x11B_0x11C {
struct tagDataRecv : tagScPushDataRecv {
    std::unique_ptr<tagAudioControl> pAudioControl;  // null when the push has none
    std::unique_ptr<tagVideoControl> pVideoControl;
    std::unique_ptr<tagNetControl> pNetControl;
};
struct tagDataReply : tagScPushDataReply {
    tagDataReply() { wAckCmd = 0x11C; }
};
class CCmdCodec : public CPBPushCodecT<tagDataReply, tagDataRecv> {
protected:
    bool CodePBBuffer(CBIBuffer& out) override;
    // Field 4 required; each present control is converted (a failed conversion fails the decode); the
    // re-serialized ability message goes to the two-second report.
    bool DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataReply* ack) override;
};
}  // namespace Sc0x11B_0x11C

namespace Sc0x14F_0x150 {
struct tagDataRecv : tagScPushDataRecv {
    uint16_t wCount = 0;  // entries in the push, also those skipped
    pt_ar<tagUserInfo> listUserInfo;
};
struct tagDataReply : tagScPushDataReply {
    tagDataReply() { wAckCmd = 0x150; }
    uint32_t dwValue = 0;
};
class CCmdCodec : public CPBPushCodecT<tagDataReply, tagDataRecv> {
protected:
    bool CodePBBuffer(CBIBuffer& out) override;
    // Entries lacking field 1, 2 or 3 are skipped.
    bool DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataReply* ack) override;
};
}  // namespace Sc0x14F_0x150

namespace Sc0x31F_0x320 {
struct tagDataRecv : tagScPushDataRecv {
    std::string strIP;
    uint32_t dwRedirectType = 0;
};
struct tagDataReply : tagScPushDataReply {
    tagDataReply() { wAckCmd = 0x320; }
};
class CCmdCodec : public CPBPushCodecT<tagDataReply, tagDataRecv> {
protected:
    bool CodePBBuffer(CBIBuffer& out) override;
    // Address and redirect type required.
    bool DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataReply* ack) override;
};
}  // namespace Sc0x31F_0x320

namespace Sc0x199_0x200 {
struct tagDataRecv : tagScPushDataRecv {
    uint32_t dwFlag = 0;
    uint64_t u64SrcUin = 0;  // the sender's tiny id
    std::list<uint64_t> listDstUin;
    uint64_t u64SvrTimestamp = 0;
    uint64_t u64SendTime = 0;  // ms since 1970
    std::string strData;
};
struct tagDataReply : tagScPushDataReply {
    tagDataReply() { wAckCmd = 0x200; }
};
class CCmdCodec : public CPBPushCodecT<tagDataReply, tagDataRecv> {
protected:
    // Writes nothing: this push is never acknowledged.
    bool CodePBBuffer(CBIBuffer& out) override;
    // Fields 1, 2 and 7 required; a zero flag needs at least one target.
    bool DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataReply* ack) override;
};
}  // namespace Sc0x199_0x200

}  // namespace korvane::av
