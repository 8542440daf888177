#pragma once
// Version-2 transport heads: 43 bytes of fixed fields (64-bit user id and tick, sub type, counter,
// extension length) around a TLV extension and the data.
#include <cstdint>

#include "runtime/sdk/bi_cmd_codec_base.h"

namespace korvane::av {

struct UDTCodecBaseEncode_V2 : public tag_st_obj {
    static constexpr uint32_t kFixedLen = 43;  // frame bytes besides extension and data

    uint8_t cStart = 0x02;
    uint16_t wLen = 0;
    uint32_t dwSeq = 0;
    uint16_t wType = 0;
    uint64_t u64Uin = 0;
    uint32_t dwRoomID = 0;
    uint32_t dwRoomID2 = 0;
    uint16_t wShortStamp = 0;  // ms tick, low 16 bits
    uint64_t u64Tick = 0;      // ms tick
    uint8_t cSubType = 0;      // media kind (0 for control packets)
    uint32_t dwCounter = 0;    // the sender's counter of this sub type
    tag_bi_buf ext;            // TLV list
    tag_bi_buf data;
    uint8_t cEnd = 0x03;
};

struct UDTCodecBaseDecode_V2 : public UDTCodecBaseEncode_V2 {
    uint16_t wExtLen = 0;
    uint32_t dwStreamSeq = 0;  // the counter as read
};

class UDTCodecBase_V2 : public CBICmdCodecBase<UDTCodecBaseEncode_V2, UDTCodecBaseDecode_V2> {
protected:
    // Writes head, extension and data; fails when the extension or the frame exceeds 65535 bytes.
    void SetCodeStruct() override;
    // Reads the fixed fields and the extension; the data is every remaining byte but the end byte.
    void SetDecodeStruct(UDTCodecBaseEncode_V2* send) override;
};

}  // namespace korvane::av
