#pragma once
// The generic raw codec of binary commands: the send record's body goes out as it is and the whole
// reply body comes back in a plain reply record.
#include "runtime/sdk/bi_cmd_codec_base.h"
#include "room/protocol/cs_cmd_data.h"

namespace korvane::av::Cs0xXX_0xXX {

class CCmdCodec : public CBICmdCodecBase<tagCsCmdDataSend, tagCsCmdDataReply> {
protected:
    tagCsCmdDataReply* CreateReply(tagCsCmdDataSend* send) override {
        auto* reply = new tagCsCmdDataReply;
        if (send) reply->wReplyCmd = send->wReplyCmd;
        return reply;
    }
    void SetCodeStruct() override { PutBuf(m_pSendRecord->body); }
    void SetDecodeStruct(tagCsCmdDataSend* /*send*/) override { GetBytes(m_pReplyRecord->body, Left()); }
};

}  // namespace korvane::av::Cs0xXX_0xXX
