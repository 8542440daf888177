#pragma once
// Binary command frames: the request the client sends (27 fixed bytes, authentication, body) and the
// response the server returns (24 bytes at least), with their codec.
#include <cstdint>

#include "runtime/sdk/bi_cmd_codec_base.h"

namespace korvane::av::multi::room {

struct CsRequestPacket : public tag_st_obj {
    static constexpr uint32_t kFixedLen = 27;  // frame bytes besides authentication and body

    uint8_t cStart = 0x02;
    uint16_t wLen = 0;  // whole frame, bytes
    uint32_t dwSeq = 0;
    uint16_t wCmd = 0;
    uint64_t u64Uin = 0;
    uint32_t dwRoomID = 0;
    uint32_t dwRoomID2 = 0;
    tag_bi_buf auth;  // at most 255 bytes
    tag_bi_buf body;
    uint8_t cEnd = 0x03;
};

struct CsResponsePacket : public tag_st_obj {
    uint8_t cStart = 0;
    uint16_t wLen = 0;
    uint32_t dwSeq = 0;
    uint16_t wCmd = 0;
    uint64_t u64Uin = 0;
    uint32_t dwResult = 0;
    tag_bi_str strErrMsg;
    tag_bi_buf body;
    uint8_t cEnd = 0;
};

class CsCmdPacketCodec : public CBICmdCodecBase<CsRequestPacket, CsResponsePacket> {
protected:
    // Writes the request; fails when the authentication exceeds 255 bytes or the frame 65535 bytes.
    void SetCodeStruct() override;
    // Reads the response; the body is every remaining byte but the end byte.
    void SetDecodeStruct(CsRequestPacket* send) override;
};

}  // namespace korvane::av::multi::room
