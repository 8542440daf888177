/*
 * Writes and reads the version-2 head in one shared field order, so a change to one method needs
 * the same change in the other.
 */
#include "room/protocol/udt_codec_base_v2.h"

namespace korvane::av {

void UDTCodecBase_V2::SetCodeStruct() {
    UDTCodecBaseEncode_V2& p = *m_pSendRecord;
    // Summed in 64 bits so that large buffer sizes can't wrap below the limit; 12 extension and
    // 100 data bytes give 43 + 12 + 100 = 155.
    uint64_t total = uint64_t{UDTCodecBaseEncode_V2::kFixedLen} + p.ext.size + p.data.size;
    if (p.ext.size > 0xFFFF || total > 0xFFFF) return Fail();
    p.wLen = static_cast<uint16_t>(total);
    PutU8(p.cStart);
    PutU16(p.wLen);
    PutU32(p.dwSeq);
    PutU16(p.wType);
    PutU64(p.u64Uin);
    PutU32(p.dwRoomID);
    PutU32(p.dwRoomID2);
    PutU16(p.wShortStamp);
    PutU64(p.u64Tick);
    PutU8(p.cSubType);
    PutU32(p.dwCounter);
    PutU16(static_cast<uint16_t>(p.ext.size));
    PutBuf(p.ext);
    PutBuf(p.data);
    PutU8(p.cEnd);
}

void UDTCodecBase_V2::SetDecodeStruct(UDTCodecBaseEncode_V2* /*send*/) {
    UDTCodecBaseDecode_V2& p = *m_pReplyRecord;
    GetU8(p.cStart);
    GetU16(p.wLen);
    GetU32(p.dwSeq);
    GetU16(p.wType);
    GetU64(p.u64Uin);
    GetU32(p.dwRoomID);
    GetU32(p.dwRoomID2);
    GetU16(p.wShortStamp);
    GetU64(p.u64Tick);
    GetU8(p.cSubType);
    GetU32(p.dwStreamSeq);
    p.dwCounter = p.dwStreamSeq;
    // The extension is fetched only once its length has been read, since that length decides where
    // the data begins.
    if (GetU16(p.wExtLen)) GetBytes(p.ext, p.wExtLen);
    GetAllButLast(p.data);
    GetU8(p.cEnd);
}

}  // namespace korvane::av
