#pragma once
// The framing of the room connection over TCP: every frame is measured from its first 9 bytes.
#include <cstdint>

namespace korvane::av {

// Bytes the TCP channel buffers before measuring a frame.
inline constexpr uint32_t kTcpRoomHeadLength = 9;
// The shortest frame of either kind: a protobuf frame with empty head and body, or a binary frame with
// start, length, sequence, command and end bytes.
inline constexpr uint32_t kTcpRoomMinFrameLength = 10;
// The longest frame the channel takes (its maximum packet length).
inline constexpr uint32_t kTcpRoomMaxFrameLength = 0x1400;

// The TCP channel's frame-length function: true and the whole frame's length from its first bytes.
// A protobuf frame (0x28) has its head and body lengths at bytes 1-4 and 5-8, a binary frame (0x02)
// its whole length at bytes 1-2 (big-endian). False for fewer than 9 bytes, another first byte, or a
// length outside [kTcpRoomMinFrameLength, kTcpRoomMaxFrameLength].
bool TcpGetPacketLength1(const uint8_t* data, uint32_t available, uint32_t& length);

}  // namespace korvane::av
