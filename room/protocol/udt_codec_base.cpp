/*
 * Writes and reads the frame in one fixed order; no byte marks a field, so a change in one method
 * needs its match in the other.
 */
#include "room/protocol/udt_codec_base.h"

namespace korvane::av {

void UDTCodecBase::SetCodeStruct() {
    UDTCodecBaseEncode& p = *m_pSendRecord;
    // Added in 64 bits, so a huge data size cannot wrap past the check.
    uint64_t total = uint64_t{UDTCodecBaseEncode::kFixedLen} + p.data.size;
    if (total > 0xFFFF) return Fail();
    p.wLen = static_cast<uint16_t>(total);
    PutU8(p.cStart);
    PutU16(p.wLen);
    PutU32(p.dwSeq);
    PutU16(p.wType);
    // The decoder reads this second copy of the sequence into dwStreamSeq.
    PutU32(p.dwSeq);
    PutU32(p.dwUin);
    PutU32(p.dwRoomID);
    PutU32(p.dwRoomID2);
    PutU16(p.wShortStamp);
    PutU32(p.dwTick);
    PutBuf(p.data);
    PutU8(p.cEnd);
}

void UDTCodecBase::SetDecodeStruct(UDTCodecBaseEncode* /*send*/) {
    UDTCodecBaseDecode& p = *m_pReplyRecord;
    GetU8(p.cStart);
    GetU16(p.wLen);
    GetU32(p.dwSeq);
    GetU16(p.wType);
    GetU32(p.dwStreamSeq);
    GetU32(p.dwUin);
    GetU32(p.dwRoomID);
    GetU32(p.dwRoomID2);
    GetU16(p.wShortStamp);
    GetU32(p.dwTick);
    GetAllButLast(p.data);
    GetU8(p.cEnd);
}

}  // namespace korvane::av
