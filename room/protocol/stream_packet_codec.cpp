#include "room/protocol/stream_packet_codec.h"

namespace korvane::av {

void CAVGStreamPacketCodec::SetCodeStruct() {
    tagStreamPacket& p = *m_pSendRecord;
    uint64_t total = uint64_t{tagStreamPacket::kFixedLen} + p.data.size;
    if (total > 0xFFFF) return Fail();
    p.wLen = static_cast<uint16_t>(total);
    PutU8(p.cStart);
    PutU16(p.wLen);
    PutU32(p.dwSeq);
    PutU16(p.wCmd);
    PutU64(p.u64Uin);
    PutU32(p.dwRoomID);
    PutU32(p.dwRoomID2);
    PutU32(p.dwTimeStamp);
    PutBuf(p.data);
    PutU8(p.cEnd);
}

void CAVGStreamPacketCodec::SetDecodeStruct(tagStreamPacket* /*send*/) {
    tagStreamPacket& p = *m_pReplyRecord;
    GetU8(p.cStart);
    GetU16(p.wLen);
    GetU32(p.dwSeq);
    GetU16(p.wCmd);
    GetU64(p.u64Uin);
    GetU32(p.dwRoomID);
    GetU32(p.dwRoomID2);
    GetU32(p.dwTimeStamp);
    GetAllButLast(p.data);
    GetU8(p.cEnd);
}

}  // namespace korvane::av
