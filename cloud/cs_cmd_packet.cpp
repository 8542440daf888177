/*
 * Encodes the head and body of an application command and decodes its answer, field by field in
 * wire order.
 */
#include "cloud/cs_cmd_packet.h"

namespace korvane::av::multi::app {

void CsCmdPacketCodec::SetCodeStruct() {
    const CsCmdPacketRequest& p = *m_pSendRecord;
    // Checked before the first write: a 256-byte key would otherwise be announced with length 0.
    if (p.roomKey.size > 0xFF) return Fail();
    PutU16(0);
    PutU16(CsCmdPacketRequest::kHeadWord);
    PutU16(p.wSeq);
    PutU32(0);
    PutU16(p.wCmd);
    PutU64(p.u64TinyId);
    PutU8(static_cast<uint8_t>(p.roomKey.size));
    PutBuf(p.roomKey);
    PutU32(p.dwRoomId);
    PutBuf(p.body);
}

void CsCmdPacketCodec::SetDecodeStruct(CsCmdPacketRequest*) {
    CsCmdPacketResponse& p = *m_pReplyRecord;
    GetU16(p.wFirst);
    GetU16(p.wSecond);
    GetU16(p.wSeq);
    GetU32(p.dwReserved);
    GetU16(p.wCmd);
    GetU32(p.dwResult);
    uint16_t textLen = 0;
    // The fixed head takes 18 bytes, so a 40-byte answer with a 5-byte text leaves 17 for the
    // body.
    if (!GetU16(textLen)) return;
    tag_bi_buf text;
    if (!GetBytes(text, textLen)) return;
    p.errMsg.assign(reinterpret_cast<const char*>(text.data), text.size);
    GetBytes(p.body, Left());
}

}  // namespace korvane::av::multi::app
