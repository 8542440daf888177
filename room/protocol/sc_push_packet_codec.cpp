#include "room/protocol/sc_push_packet_codec.h"

namespace korvane::av {

void CAVGScPushPacketCodec::SetCodeStruct() {
    tagScPushPacketReply& p = *m_pSendRecord;
    uint64_t total = uint64_t{tagScPushPacketReply::kFixedLen} + p.body.size;
    if (total > 0xFFFF) return Fail();
    p.wLen = static_cast<uint16_t>(total);
    PutU8(p.cStart);
    PutU16(p.wLen);
    PutU32(p.dwSeq);
    PutU16(p.wCmd);
    PutU64(p.u64Uin);
    PutU32(p.dwRoomID);
    PutU32(p.dwRoomID2);
    PutU32(p.dwResult);
    PutBuf(p.body);
    PutU8(p.cEnd);
}

void CAVGScPushPacketCodec::SetDecodeStruct(tagScPushPacketReply* /*send*/) {
    tagScPushPacketRecv& p = *m_pReplyRecord;
    GetU8(p.cStart);
    GetU16(p.wLen);
    GetU32(p.dwSeq);
    GetU16(p.wCmd);
    GetU64(p.u64Uin);
    GetU32(p.dwRoomID);
    GetAllButLast(p.body);
    GetU8(p.cEnd);
}

}  // namespace korvane::av
