#pragma once
// The server's side of the room frames: it parses what clients send (binary command requests, push
// acknowledgements, stream packets, transport heads of both versions, protobuf frames) and builds what
// clients read (binary responses and pushes, stream packets 0x18, transport heads, protobuf frames).
// All integers big-endian; every parser checks lengths and returns nothing for a short or malformed
// frame.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vyx::server {

using Bytes = std::vector<uint8_t>;

enum class FrameKind { kProtobuf, kBinaryRequest, kPushAck, kStream, kUdt, kUnknown };

// The kind of a frame by its first byte and, for binary frames, its command.
FrameKind ClassifyFrame(std::span<const uint8_t> frame);

// Length of the frame at the start of a TCP stream: 0 while fewer than 9 bytes are buffered, -1 for a
// first byte that starts no frame or an impossible length, else the whole frame (bytes).
int64_t StreamFrameLength(std::span<const uint8_t> buffered);

struct BinaryRequest {
    uint32_t seq = 0;
    uint16_t cmd = 0;
    uint64_t uin = 0;
    uint32_t roomId = 0;
    uint32_t roomId2 = 0;
    Bytes auth;
    Bytes body;
};
std::optional<BinaryRequest> ParseBinaryRequest(std::span<const uint8_t> frame);

struct PushAck {
    uint32_t seq = 0;
    uint16_t cmd = 0;
    uint64_t uin = 0;
    uint32_t roomId = 0;
    uint32_t result = 0;
};
std::optional<PushAck> ParsePushAck(std::span<const uint8_t> frame);

struct StreamPacket {
    uint32_t seq = 0;
    uint16_t cmd = 0;
    uint64_t uin = 0;
    uint32_t roomId = 0;
    uint32_t roomId2 = 0;
    uint32_t timestamp = 0;  // ms
    Bytes data;
};
std::optional<StreamPacket> ParseStreamPacket(std::span<const uint8_t> frame);
Bytes BuildStreamPacket(const StreamPacket& packet);

// A transport head of either version with its data.
struct UdtPacket {
    int version = 2;
    uint32_t seq = 0;
    uint16_t type = 0;
    uint32_t streamSeq = 0;  // version 1: the second copy of the sequence; version 2: the counter
    uint64_t uin = 0;        // version 1: 32 bits
    uint32_t roomId = 0;
    uint32_t roomId2 = 0;
    uint16_t shortStamp = 0;  // ms, low 16 bits
    uint64_t tick = 0;        // ms (version 1: 32 bits)
    uint8_t subType = 0;      // version 2 only
    Bytes ext;                // version 2 only
    Bytes data;
};
std::optional<UdtPacket> ParseUdtPacket(std::span<const uint8_t> frame);
// Builds the head of packet.version; nothing when a length does not fit its field.
std::optional<Bytes> BuildUdtPacket(const UdtPacket& packet);

// One missing packet of a loss request: sending member, sub type (version 2), the sender's stream
// sequence.
struct LossItem {
    uint64_t uin = 0;
    uint8_t subType = 0;
    uint32_t streamSeq = 0;
};
std::optional<std::vector<LossItem>> ParseLossRequest(std::span<const uint8_t> body, int version);
// Acknowledgement body of received media: resend flag, count, sequences.
Bytes BuildDataOutAck(std::span<const uint32_t> seqs);

Bytes BuildBinaryResponse(uint32_t seq, uint16_t cmd, uint64_t uin, uint32_t result, const std::string& text,
                          std::span<const uint8_t> body);
Bytes BuildBinaryPush(uint32_t seq, uint16_t cmd, uint64_t uin, uint32_t roomId,
                      std::span<const uint8_t> body);

struct PbFrame {
    uint32_t seq = 0;
    uint32_t cmd = 0;
    std::optional<uint64_t> uin;
    std::optional<uint32_t> roomId;
    uint32_t roomId2 = 0;
    Bytes auth;
    std::optional<int32_t> result;
    std::string errText;
    Bytes body;
};
// A protobuf frame whose head parses as version 1 with sequence and command.
std::optional<PbFrame> ParsePbFrame(std::span<const uint8_t> frame);
// Builds a frame from the head fields that are set and the body.
std::optional<Bytes> BuildPbFrame(const PbFrame& frame);

}  // namespace vyx::server
