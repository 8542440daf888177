/*
 * Writes and reads the stream frame in wire order; the head written by PutFrameHead includes both
 * room ids, which the decoder reads separately after GetFrameHead.
 */
#include "room/protocol/stream_packet_codec.h"

namespace korvane::av {

void CAVGStreamPacketCodec::SetCodeStruct() {
    tagStreamPacket& p = *m_pSendRecord;
    if (!PutFrameHead(p, uint64_t{tagStreamPacket::kFixedLen} + p.data.size)) return;
    PutU32(p.dwTimeStamp);
    PutBuf(p.data);
    PutU8(p.cEnd);
}

void CAVGStreamPacketCodec::SetDecodeStruct(tagStreamPacket* /*send*/) {
    tagStreamPacket& p = *m_pReplyRecord;
    GetFrameHead(p);
    GetU32(p.dwRoomID);
    GetU32(p.dwRoomID2);
    GetU32(p.dwTimeStamp);
    GetAllButLast(p.data);
    GetU8(p.cEnd);
}

}  // namespace korvane::av
