#pragma once
// Application command packets: the request head (sequence, command, user, room key, room id) in
// front of a command body, and the answer head (result code, error text) in front of the answer
// body, with their codec. All integers big-endian.

#include <cstdint>
#include <string>

#include "runtime/sdk/bi_cmd_codec_base.h"
#include "cloud/av_room_multi_info.h"

namespace korvane::av::multi::app {

// Base of every application command request.
struct CsCmdRequest : public tag_st_obj {
    explicit CsCmdRequest(uint16_t command = 0) : wCmd(command) {}
    uint16_t wSeq = 0;  // 0 until first sent, then fixed for every resend
    uint16_t wCmd;
    tag_bi_buf extra;  // not used
    AVScopePtr<AVRoomMultiInfo> info;
};

// Base of every application command answer.
struct CsCmdResponse : public tag_st_obj {
    explicit CsCmdResponse(uint16_t command = 0) : wCmd(command) {}
    uint16_t wCmd;
    uint32_t dwResult = 0;
    std::string errMsg;
    tag_bi_buf body;
};

struct CsCmdPacketRequest : public tag_st_obj {
    static constexpr uint16_t kHeadWord = 462;  // second word of every request head
    uint16_t wSeq = 0;
    uint16_t wCmd = 0;
    uint64_t u64TinyId = 0;
    tag_bi_buf roomKey;  // at most 255 bytes
    uint32_t dwRoomId = 0;
    tag_bi_buf body;
};

struct CsCmdPacketResponse : public tag_st_obj {
    uint16_t wFirst = 0;
    uint16_t wSecond = 0;
    uint16_t wSeq = 0;
    uint32_t dwReserved = 0;
    uint16_t wCmd = 0;
    uint32_t dwResult = 0;
    std::string errMsg;
    tag_bi_buf body;  // every byte after the text
};

class CsCmdPacketCodec : public CBICmdCodecBase<CsCmdPacketRequest, CsCmdPacketResponse> {
protected:
    // Writes the head and the body; fails for a room key over 255 bytes (its length is one byte).
    void SetCodeStruct() override;
    // Reads the answer head; fails when a fixed field or the text is short.
    void SetDecodeStruct(CsCmdPacketRequest* send) override;
};

}  // namespace korvane::av::multi::app
