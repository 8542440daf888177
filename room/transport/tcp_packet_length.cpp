#include "room/transport/tcp_packet_length.h"

#include "room/protocol/av_assert.h"
#include "room/protocol/pb_cmd_codec.h"

namespace korvane::av {

namespace {
uint32_t ReadBE(const uint8_t* p, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}
}  // namespace

bool TcpGetPacketLength1(const uint8_t* data, uint32_t available, uint32_t& length) {
    if (!data || available < kTcpRoomHeadLength) return false;
    uint64_t total = 0;
    if (data[0] == 0x28) {
        total = AVGRoomLogic::PBCmdCodec::CalcPacketLength(ReadBE(data + 1, 4), ReadBE(data + 5, 4));
    } else if (data[0] == 0x02) {
        total = ReadBE(data + 1, 2);
    } else {
        return AVAssertFail();
    }
    // Summed in 64 bits: two 32-bit lengths must not wrap into a small, plausible total.
    if (total < kTcpRoomMinFrameLength || total > kTcpRoomMaxFrameLength) return AVAssertFail();
    length = static_cast<uint32_t>(total);
    return true;
}

}  // namespace korvane::av
