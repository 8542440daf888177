#pragma once
// Protobuf frames: 0x28, head length u32, body length u32, serialized GroupVideoHead, body, 0x29.
#include <cstdint>

#include "runtime/sdk/bi_cmd_codec_base.h"
#include "room/protocol/simple_body_ext.h"

namespace korvane::av {

struct tagPBCmdPacket : public tag_st_obj {
    static constexpr uint32_t kFlagResult =
        1 << 0;  // the access head carried a result (a reply or acknowledgement)
    static constexpr uint32_t kFlagUin = 1 << 1;     // the access head carried a user id
    static constexpr uint32_t kFlagRoomID = 1 << 2;  // the access head carried a room id
    static constexpr uint32_t kMinDecodeLen = 12;    // shorter input is refused before parsing (bytes)

    uint32_t dwFlags = 0;
    uint8_t cStart = 0x28;
    uint32_t dwHeadLen = 0;  // bytes
    uint32_t dwBodyLen = 0;  // bytes
    uint32_t dwSeq = 0;
    uint32_t dwCmd = 0;
    uint64_t u64Uin = 0;
    uint32_t dwRoomID = 0;
    uint32_t dwRoomID2 = 0;
    tag_bi_buf auth;
    int32_t nResult = 1;
    tag_bi_stru16 strErrMsg;
    CScopePtr<tagSimpleBodyExt> pSimpleBodyExt;
    tag_bi_buf body;
    uint8_t cEnd = 0x29;

    bool HasResult() const { return (dwFlags & kFlagResult) != 0; }
};

class CPBCmdPacketCodec : public CBICmdCodecBase<tagPBCmdPacket, tagPBCmdPacket> {
protected:
    // Serializes the head from the record and writes the frame; fails when the head does not serialize.
    void SetCodeStruct() override;
    // Reads a frame of at least 12 bytes: the head must parse as a version-1 head with sequence and
    // command; a body length beyond 2^31 - 1 takes every remaining byte; the end byte may be missing.
    void SetDecodeStruct(tagPBCmdPacket* send) override;
};

}  // namespace korvane::av
