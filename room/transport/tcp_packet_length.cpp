#include "room/transport/tcp_packet_length.h"

#include "room/protocol/pb_cmd_codec.h"
#include "runtime/sdk/log_writer.h"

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
        // Outside bytes: a bad frame is refused (the connection then closes), not a fault of ours.
        VYX_LOGE(LogWriter::kTag, "TCP room frame refused: kind 0x%02X", data[0]);
        return false;
    }
    // Summed in 64 bits: two 32-bit lengths must not wrap into a small, plausible total.
    if (total < kTcpRoomMinFrameLength || total > kTcpRoomMaxFrameLength) {
        VYX_LOGE(LogWriter::kTag, "TCP room frame refused: length %llu", static_cast<unsigned long long>(total));
        return false;
    }
    length = static_cast<uint32_t>(total);
    return true;
}

}  // namespace korvane::av
