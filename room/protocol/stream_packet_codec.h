#pragma once
// Stream packets: media over the signalling connection (0x17 up, 0x18 down), 30 bytes besides the data.
#include <cstdint>

#include "runtime/sdk/bi_cmd_codec_base.h"

namespace korvane::av {

struct tagStreamPacket : public tag_st_obj {
    static constexpr uint32_t kFixedLen = 30;  // frame bytes besides the data
    static constexpr uint16_t kCmdUp = 0x17;
    static constexpr uint16_t kCmdDown = 0x18;

    uint8_t cStart = 0x02;
    uint16_t wLen = 0;
    uint32_t dwSeq = 0;
    uint16_t wCmd = 0;
    uint64_t u64Uin = 0;  // up: own id; down: the sending member
    uint32_t dwRoomID = 0;
    uint32_t dwRoomID2 = 0;
    uint32_t dwTimeStamp = 0;  // ms tick at encoding, low 32 bits
    tag_bi_buf ext;  // TLV list of a version-2 transport head; filled by the connection, never written here
    tag_bi_buf data;
    uint8_t cEnd = 0x03;
};

class CAVGStreamPacketCodec : public CBICmdCodecBase<tagStreamPacket, tagStreamPacket> {
protected:
    // Writes the packet; fails when the frame exceeds 65535 bytes.
    void SetCodeStruct() override;
    // Reads the packet; the data is every remaining byte but the end byte.
    void SetDecodeStruct(tagStreamPacket* send) override;
};

}  // namespace korvane::av
