/*
 * Writes and reads the frame around a protobuf body. The head is serialized first, because its
 * length comes before it in the frame.
 */
#include "room/protocol/pb_cmd_packet_codec.h"

#include <limits>

#include "room/protocol/pb_cmd_codec.h"

namespace korvane::av {

void CPBCmdPacketCodec::SetCodeStruct() {
    tagPBCmdPacket& p = *m_pSendRecord;
    CBIBuffer head;
    if (!AVGRoomLogic::PBCmdCodec::CodeGroupVideoHead(&p, head)) return Fail();
    p.dwHeadLen = head.GetSize();
    p.dwBodyLen = p.body.size;
    PutU8(p.cStart);
    PutU32(p.dwHeadLen);
    PutU32(p.dwBodyLen);
    PutBuf(head);
    PutBuf(p.body);
    PutU8(p.cEnd);
}

void CPBCmdPacketCodec::SetDecodeStruct(tagPBCmdPacket* /*send*/) {
    tagPBCmdPacket& p = *m_pReplyRecord;
    if (Left() < tagPBCmdPacket::kMinDecodeLen) return Fail();
    GetU8(p.cStart);
    GetU32(p.dwHeadLen);
    if (!GetU32(p.dwBodyLen)) return;
    // A head length of 0 skips head parsing, and the head fields keep the values the record came
    // with.
    if (p.dwHeadLen != 0) {
        tag_bi_buf head;
        if (!GetBytes(head, p.dwHeadLen)) return;
        if (!AVGRoomLogic::PBCmdCodec::DecodeGroupVideoHead(head, &p)) return Fail();
    }
    uint32_t bodyLen = p.dwBodyLen;
    // 0xFFFFFFFF, for example, becomes the byte count left after the head, while 0x7FFFFFFF is
    // still used as given.
    if (bodyLen > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) bodyLen = Left();
    if (!GetBytes(p.body, bodyLen)) return;
    // A missing end byte does not fail a protobuf frame.
    if (Left() > 0) GetU8(p.cEnd);
}

}  // namespace korvane::av
