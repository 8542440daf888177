#include "room/protocol/cs_cmd_packet_codec.h"

#include "runtime/bin/bi_record_utils.h"

namespace korvane::av::multi::room {

void CsCmdPacketCodec::SetCodeStruct() {
    CsRequestPacket& p = *m_pSendRecord;
    // The auth length is one byte and the frame length 16 bits: a frame that does not fit is refused
    // rather than sent with a wrapped length the server would misframe.
    if (p.auth.size > 0xFF) return Fail();
    if (!PutFrameHead(p, uint64_t{CsRequestPacket::kFixedLen} + p.auth.size + p.body.size)) return;
    PutU8(static_cast<uint8_t>(p.auth.size));
    PutBuf(p.auth);
    PutBuf(p.body);
    PutU8(p.cEnd);
}

void CsCmdPacketCodec::SetDecodeStruct(CsRequestPacket* /*send*/) {
    CsResponsePacket& p = *m_pReplyRecord;
    uint16_t textLen = 0;
    GetFrameHead(p);
    GetU32(p.dwResult);
    GetU16(textLen);
    tag_bi_buf text;
    if (GetBytes(text, textLen) && text.size > 0) {
        bi_put_str(p.strErrMsg, reinterpret_cast<const char*>(text.data), text.size);
    }
    GetAllButLast(p.body);
    GetU8(p.cEnd);
}

}  // namespace korvane::av::multi::room
