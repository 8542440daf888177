#pragma once
// Version-1 transport heads: 32 bytes of fixed fields around the data (start, length, sequence, packet
// type, stream sequence, user id low 32 bits, room ids, 16-bit stamp, 32-bit tick, data, end).
#include <cstdint>

#include "runtime/sdk/bi_cmd_codec_base.h"

namespace korvane::av {

struct UDTCodecBaseEncode : public tag_st_obj {
    static constexpr uint32_t kFixedLen = 32;  // frame bytes besides the data

    uint8_t cStart = 0x02;
    uint16_t wLen = 0;
    uint32_t dwSeq = 0;  // also written as the stream sequence
    uint16_t wType = 0;
    uint32_t dwUin = 0;  // own id, low 32 bits
    uint32_t dwRoomID = 0;
    uint32_t dwRoomID2 = 0;
    uint16_t wShortStamp = 0;  // ms tick, low 16 bits
    uint32_t dwTick = 0;       // ms tick, low 32 bits
    tag_bi_buf data;
    uint8_t cEnd = 0x03;
};

struct UDTCodecBaseDecode : public UDTCodecBaseEncode {
    uint32_t dwStreamSeq = 0;
};

class UDTCodecBase : public CBICmdCodecBase<UDTCodecBaseEncode, UDTCodecBaseDecode> {
protected:
    // Writes the head and data; fails when the frame exceeds 65535 bytes.
    void SetCodeStruct() override;
    // Reads the fixed fields; the data is every remaining byte but the end byte.
    void SetDecodeStruct(UDTCodecBaseEncode* send) override;
};

}  // namespace korvane::av
