#pragma once
// Binary server pushes (21 fixed bytes, body, end byte) and the client's acknowledgement (30 bytes
// besides its body), with their codec.
#include <cstdint>

#include "runtime/sdk/bi_cmd_codec_base.h"

namespace korvane::av {

struct tagScPushPacketRecv : public tag_st_obj {
    uint8_t cStart = 0;
    uint16_t wLen = 0;
    uint32_t dwSeq = 0;
    uint16_t wCmd = 0;
    uint64_t u64Uin = 0;
    uint32_t dwRoomID = 0;
    tag_bi_buf body;
    uint8_t cEnd = 0;
};

struct tagScPushPacketReply : public tag_st_obj {
    static constexpr uint32_t kFixedLen = 30;  // frame bytes besides the body

    uint8_t cStart = 0x02;
    uint16_t wLen = 0;
    uint32_t dwSeq = 0;
    uint16_t wCmd = 0;
    uint64_t u64Uin = 0;
    uint32_t dwRoomID = 0;
    uint32_t dwRoomID2 = 0;
    uint32_t dwResult = 0;
    tag_bi_buf body;
    uint8_t cEnd = 0x03;
};

class CAVGScPushPacketCodec : public CBICmdCodecBase<tagScPushPacketReply, tagScPushPacketRecv> {
protected:
    // Writes the acknowledgement; fails when the frame exceeds 65535 bytes.
    void SetCodeStruct() override;
    // Reads the push; the body is every remaining byte but the end byte.
    void SetDecodeStruct(tagScPushPacketReply* send) override;
};

}  // namespace korvane::av
