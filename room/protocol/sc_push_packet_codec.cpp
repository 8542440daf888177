/*
 * Writes the acknowledgement and reads the push field by field in wire order; a frame too long for
 * its length field ends the writing at the head.
 */
#include "room/protocol/sc_push_packet_codec.h"

namespace korvane::av {

void CAVGScPushPacketCodec::SetCodeStruct() {
    tagScPushPacketReply& p = *m_pSendRecord;
    if (!PutFrameHead(p, uint64_t{tagScPushPacketReply::kFixedLen} + p.body.size)) return;
    PutU32(p.dwResult);
    PutBuf(p.body);
    PutU8(p.cEnd);
}

void CAVGScPushPacketCodec::SetDecodeStruct(tagScPushPacketReply* /*send*/) {
    tagScPushPacketRecv& p = *m_pReplyRecord;
    GetFrameHead(p);
    GetU32(p.dwRoomID);
    GetAllButLast(p.body);
    GetU8(p.cEnd);
}

}  // namespace korvane::av
